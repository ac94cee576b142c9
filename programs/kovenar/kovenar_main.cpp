// Kovenar: the main program.
#include "programs/kovenar/TorviApp.h"

int main(int argc, char** argv) { return KovenarMain(argc, argv); }
