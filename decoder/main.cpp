/*
 * Hands the command line to start_up, then enters a dialogue that never returns.
 */
#include "decoder/dotra_in.hpp"
#include "process/process.hpp"

int main(int argc, char* argv[]) {
  dotra::process::start_up(argc, argv, dotra::decoder::usage());
  dotra::decoder::DOTRA_IN();
}
