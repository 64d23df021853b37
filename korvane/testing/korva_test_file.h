// Tests, seeds and benchmarks only: a writer of Korvane files, written from the format's writing side
// apart from the library's readers. It builds Huffman trees from value counts, codes 8-bit pictures
// exactly against the previous one, writes palette and sound chunks and lays out whole files, and
// gives the pictures, palettes and samples that a reader must get back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kivo/runtime/testing/kivo_audio_test_bits.h"
#include "korvane/korva_format.h"

using KorvaBytes = std::vector<uint8_t>;

// A Huffman code over some values, as a tree: nodes[0] is the root; a leaf has first = -1.
struct KorvaTestHuffman {
  struct Node {
    int32_t first = -1, second = -1;
    uint32_t value = 0;
  };
  std::vector<Node> nodes;  // empty: no values
  std::vector<uint32_t> code;    // per value: its bits, the one nearest the root in bit 0
  std::vector<uint8_t> length;   // per value: 255 when it has no code
  uint32_t internalNodes = 0;
  uint32_t maxLength = 0;
};

// Builds the code of the values with a non-zero count (counts.size() values). False when a code
// would be longer than 30 bits.
bool KorvaTestBuildHuffman(const std::vector<uint64_t>& counts, KorvaTestHuffman* out);

// An 8-bit tree: its present bit, then (if any values) its description.
void KorvaTestWriteTree8(BlockBits& bits, const KorvaTestHuffman& tree);
void KorvaTestPutCode(BlockBits& bits, const KorvaTestHuffman& tree, uint32_t value);

// A 16-bit video tree: the value tree, its two byte sub-trees and its three escapes.
struct KorvaTestTree16 {
  KorvaTestHuffman values, low, high;
  bool lowPresent = false, highPresent = false;
  uint16_t escapes[3] = {};
  uint32_t TreeSize() const;  // 12 empty, 20 one value, else 16 + 8 x internal nodes
};

struct KorvaTestTreeOptions {
  bool omitZeroSubTrees = false;  // leave out a sub-tree whose bytes are all 0
};

// counts: 65536 value counts; escapeCounts: uses of escapes 1 to 3. Escapes take the three lowest
// values without a count; one with uses becomes a value of the tree. False past 30-bit codes.
bool KorvaTestBuildTree16(const std::vector<uint64_t>& counts, const uint64_t escapeCounts[3], KorvaTestTree16* out,
                          const KorvaTestTreeOptions& options = {});
void KorvaTestWriteTree16(BlockBits& bits, const KorvaTestTree16& tree);

// An 8-bit picture with its palette of 6-bit values (what the file stores).
struct KorvaTestPicture {
  std::vector<uint8_t> pixels;  // width x height, rows top first
  std::array<uint8_t, 768> palette6{};
};

// How the frame coder may code blocks; a forced kind or mode is used wherever it is exact.
struct KorvaTestCoding {
  int32_t forceKind = -1;      // a KorvaBlockType
  int32_t forceFullMode = -1;  // a KorvaFullMode ("KRV4" only)
  bool useEscapes = true;      // a value equal to a recent one is coded as its escape
  bool skips = true;           // blocks equal to the previous picture's are skipped
  // Counts added to each tree's before it is built (values the frames need not use), to shape codes.
  std::vector<std::pair<uint32_t, uint64_t>> extraCounts[4];
  KorvaTestTreeOptions trees;
};

// One frame's video as the values and raw bits the coder wants written, before trees exist.
struct KorvaTestSymbol {
  int32_t tree;  // 0..3, or -1 for raw bits
  uint32_t value;
  uint32_t bits;  // raw bits: how many
};

// Codes `picture` against `previous` (null: nothing to skip) into symbols for a width x height frame.
std::vector<KorvaTestSymbol> KorvaTestCodeFrame(const uint8_t* picture, const uint8_t* previous, uint32_t width,
                                                uint32_t height, bool isVersion4, const KorvaTestCoding& coding);

// The four trees and the bit streams of a series of frames coded with them.
struct KorvaTestVideo {
  KorvaTestTree16 trees[4];
  KorvaBytes treeData;  // the four trees, padded with zero bits to a byte
  std::vector<KorvaBytes> frames;
};

// Builds the trees from all frames' symbols and writes them (the recent-value lists restart every
// frame). False when a tree would need codes longer than 30 bits.
bool KorvaTestWriteVideo(const std::vector<std::vector<KorvaTestSymbol>>& frames, const KorvaTestCoding& coding,
                         KorvaTestVideo* out);

// The palette chunk that turns `previous` into `next` (6-bit values), padded to 4 bytes; with
// `allColours` every entry is written as a colour.
KorvaBytes KorvaTestPaletteChunk(const std::array<uint8_t, 768>& previous, const std::array<uint8_t, 768>& next,
                                 bool allColours);
// A palette of 6-bit values as a reader holds it, widened to 8 bits.
std::array<uint8_t, 768> KorvaTestWidenPalette(const std::array<uint8_t, 768>& palette6);

// The own sound coding of one chunk's samples (the stream's format: 8-bit unsigned or 16-bit signed
// little-endian, left and right interleaved): the bit stream after the chunk's two words.
KorvaBytes KorvaTestOwnAudio(const KorvaBytes& samples, uint32_t channels, bool is16);

enum class KorvaTestSoundCoding { Raw, Own, Kivo };

struct KorvaTestTrack {
  uint32_t rate = 22050;
  uint32_t channels = 1;
  bool is16 = true;
  KorvaTestSoundCoding coding = KorvaTestSoundCoding::Own;
  std::vector<KorvaBytes> chunks;  // per table entry the samples in the track's format; empty: no chunk
};

struct KorvaTestFileOptions {
  uint32_t width = 64, height = 48;
  bool isVersion4 = true;
  int32_t frameRate = -4000;
  uint32_t flags = 0;  // KORVA_FLAG_INTERLACED, KORVA_FLAG_DOUBLED; the ring flag follows ringFrame
  bool ringFrame = false;  // one more entry after the last frame that leads back to the first picture
  KorvaTestCoding coding;
  std::vector<uint32_t> keyFrames = {0};  // frames whose palette chunks define all 256 colours
  std::vector<KorvaTestTrack> tracks;     // at most 7, tracks 0 up
};

struct KorvaTestFile {
  KorvaBytes bytes;
  KorvaFileHeader header{};
  uint64_t firstFrameOffset = 0;
  std::vector<KorvaBytes> chunks;  // per table entry
  std::vector<uint32_t> videoOffsets;  // per entry: where the video part starts in its chunk
  std::vector<std::vector<uint8_t>> pictures;  // per entry, what decoding from a zeroed picture gives
  std::vector<std::array<uint8_t, 768>> palettes;  // per entry, widened to 8 bits
  std::vector<std::vector<KorvaBytes>> samples;  // per track, per entry: what the chunk decodes to
};

// Writes the file of `frames` (width x height pictures). False when a tree would need codes longer
// than 30 bits.
bool KorvaTestWriteFile(const std::vector<KorvaTestPicture>& frames, const KorvaTestFileOptions& options,
                        KorvaTestFile* out);

// A mono 16-bit track of a sine tone for `frames` frames at `framesPerSecond`: frame 0's chunk
// carries the second the sound runs ahead besides its own share.
KorvaTestTrack KorvaTestToneTrack(double hertz, double amplitude, uint32_t rate, uint32_t frames,
                                  KorvaTestSoundCoding coding, uint32_t framesPerSecond = 25);

// The same with a tone whose frequency changes: `hertz` of the sample's index in the track, the phase
// running on without a jump.
KorvaTestTrack KorvaTestGlideTrack(const std::function<double(size_t)>& hertz, double amplitude, uint32_t rate,
                                   uint32_t frames, KorvaTestSoundCoding coding, uint32_t framesPerSecond = 25);

// The header fields as laid out in a file.
KorvaBytes KorvaTestHeaderBytes(const KorvaFileHeader& header);
