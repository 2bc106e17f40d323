// The program's entry point; the launcher does the work.
#include "app/launcher/launcher.h"

int main(int argc, char** argv) { return vl::launcher_main(argc, argv); }
