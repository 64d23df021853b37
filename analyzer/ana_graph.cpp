// The graph of one frame.
#include "analyzer/ana_main.h"
#include "analyzer/grix.h"

void AnaDrawFrame() {
  if (anaData.files[0].frameCount == 0) grix_fatal("Kivo file had no frames");
  if (anaData.files[0].frameCount == 1) grix_fatal("Kivo file had only one frame");
}
