/*
 * Passes the command line on; run's result is the exit status.
 */
#include "vexo/src/shell/application.h"

int main(int argc, char** argv) { return vexo::app::run(argc, argv); }
