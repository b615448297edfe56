#include "vexo-ocr/src/commands.h"

int main(int argc, char** argv) { return vexo::ocr::run_main(argc, argv); }
