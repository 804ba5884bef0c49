#include "decoder/dotra_in.hpp"
#include "process/process.hpp"

int main() {
  dotra::process::start_up();
  dotra::decoder::DOTRA_IN();
}
