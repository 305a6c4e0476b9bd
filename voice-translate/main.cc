/*
 * Passes the arguments to engine_main and exits with its code.
 */
#include "voice-translate/engine.h"

int main(int argc, char** argv) { return hv::vt::engine_main(argc, argv); }
