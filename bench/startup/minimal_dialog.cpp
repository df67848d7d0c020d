// The yardstick of the wizard's start-up: a dialog with one label, linked with the wizard's libraries
// (see CMakeLists.txt), so that the difference in launch-to-window time is the wizard's own work.
#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QDialog dialog;
  QLabel label("Проверка обновления", &dialog);
  dialog.resize(523, 337);
  dialog.show();
  return application.exec();
}
