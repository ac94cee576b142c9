// Kovenar: the main program.
#include "frame/TorviApp.h"

int main(int argc, char** argv) { return KovenarMain(argc, argv); }
