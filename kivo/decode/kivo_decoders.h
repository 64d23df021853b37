// Hands the decoders of this module to the run-time library's decode dispatch. Programs and tests that
// decode main-format video call it once before their first open.
#pragma once

void KivoInstallDecoders();
