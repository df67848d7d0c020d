#include "wizard/qttranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace wizard {

bool InstallQtTranslation(QCoreApplication& application) {
  auto* translator = new QTranslator(&application);  // lives as long as the application
  if (!translator->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace wizard
