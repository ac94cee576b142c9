// Kovenar: the main program.
#include "app/TorviApp.h"

int main(int argc, char** argv) { return KovenarMain(argc, argv); }
