#include "decoder/dotra_in.hpp"
#include "record_io/failure.hpp"

int main() {
  dotra::record_io::start_up();
  dotra::decoder::DOTRA_IN();
}
