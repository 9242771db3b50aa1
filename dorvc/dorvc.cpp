// dorvc: sends the key commands of its command line to "/dev/ir".
#include "ir_io/ir_io.h"

// Every argument is one command token, taken as it stands: no options.
int main(int argc, char **argv) { return send_commands(argc - 1, argv + 1); }
