// Saffrel: the tray program.
#include "tray/TrayApp.h"

int main(int argc, char** argv) { return SaffrelMain(argc, argv); }
