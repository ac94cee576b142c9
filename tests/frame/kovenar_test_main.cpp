// Kovenar for tests: the program itself, with the modal-dialog answers of
// testing/gui/ModalAnswers.h switched on by the environment. Its start-up
// sequence runs only with KV_TEST_STARTUP=1; otherwise the frame waits
// hidden until closed (the single-instance tests).
#include "programs/kovenar/TorviApp.h"
#include "testing/gui/ModalAnswers.h"

int main(int argc, char** argv) {
  modal_answers::InstallFromEnvironment();
  if (qgetenv("KV_TEST_STARTUP") != "1") CTorviApp::SetStartupSequence(false);
  return KovenarMain(argc, argv);
}
