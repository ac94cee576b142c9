// Saffrel: the tray program.
#include "programs/saffrel/TrayApp.h"

int main(int argc, char** argv) { return SaffrelMain(argc, argv); }
