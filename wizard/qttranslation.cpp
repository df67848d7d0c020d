#include "wizard/qttranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace wizard {

bool InstallQtTranslation(QCoreApplication& application) {
  // Once per application: the message boxes ask for it too, whoever started the application.
  if (application.findChild<QTranslator*>("ulvenor_qtbase_ru") != nullptr) return true;
  auto* translator = new QTranslator(&application);  // lives as long as the application
  translator->setObjectName("ulvenor_qtbase_ru");
  if (!translator->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace wizard
