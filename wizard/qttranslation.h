// Qt's own texts (standard buttons, context menus) in Russian, as on a Russian desktop.
#ifndef ULVENOR_WIZARD_QTTRANSLATION_H_
#define ULVENOR_WIZARD_QTTRANSLATION_H_

class QCoreApplication;

namespace wizard {

// Installs Qt's Russian translation into `application`, whatever the user's locale: every other
// text of the wizard is Russian. Installs it once however often it is called; answers false when
// the translation is not installed on the system.
bool InstallQtTranslation(QCoreApplication& application);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_QTTRANSLATION_H_
