// Kovenar for tests: the program itself, with the modal-dialog answers of
// tests/app/ModalAnswers.h switched on by the environment.
#include "ModalAnswers.h"
#include "app/TorviApp.h"

int main(int argc, char** argv) {
  modal_answers::InstallFromEnvironment();
  return KovenarMain(argc, argv);
}
