// Constants of revision-f video ("VK2f"): coefficient scan orders, DC steps and base widths,
// dequantisation multipliers and weight matrices of the float transform, and the rounding constant.
// The decoder and the test frame writer share them.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

// Coefficient index (8 x vertical + horizontal frequency) of scan position 0..63.
inline constexpr uint8_t kKivo2FScanLuma[64] = {
    0,  2,  1,  8,  9,  17, 10, 16, 24, 3,  18, 25, 32, 11, 33, 26, 4,  40, 19, 12, 27, 41,
    34, 5,  20, 48, 6,  28, 15, 42, 23, 35, 21, 13, 14, 7,  31, 43, 49, 36, 22, 56, 39, 50,
    30, 44, 29, 51, 57, 47, 58, 59, 63, 61, 55, 38, 52, 62, 45, 37, 60, 46, 54, 53,
};
inline constexpr uint8_t kKivo2FScanChroma[64] = {
    0,  1,  8,  2,  9,  16, 10, 17, 3,  24, 11, 18, 25, 13, 14, 4,  15, 5,  6,  7,  12, 19,
    20, 21, 22, 23, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};

// Level and run codes of the two code sets as bit strings in reading order, by symbol. Level symbols:
// 0 level 0, 1..3 magnitudes 1..3, 4..12 followed by s - 3 bits v for magnitude v + 2^(s - 3) + 2;
// a non-zero magnitude is followed by its sign bit. Run symbols: 0..10 skip that many positions, 11
// is followed by a 6-bit skip, 12 ends the block, 13 skips none and makes the next six levels follow
// without run codes.
inline constexpr std::string_view kKivo2FLevelCodes[2][13] = {
    {"001", "1", "01", "0000", "00010", "000110", "00011111", "000111101", "000111001", "000111000", "000111011",
     "000111100", "000111010"},
    {"010100", "1", "001", "0001", "011", "0000", "0100", "01011", "0101010", "010101101", "010101111",
     "010101100", "010101110"},
};
inline constexpr std::string_view kKivo2FRunCodes[2][14] = {
    {"0", "100", "1011", "10101", "1010001", "10100001", "10100101", "101001101", "101001100", "101001111",
     "101001110", "10100100", "11", "10100000"},
    {"0", "100", "1100", "1110", "11111", "1101100", "111100", "111101", "11011010", "110110110", "110110111",
     "110111", "101", "11010"},
};
inline constexpr uint32_t kKivo2FRunEscape = 11, kKivo2FRunEnd = 12, kKivo2FRunGroup = 13;

// DC residual step and the base-width offset K by quantiser 0..15.
inline constexpr int32_t kKivo2FDcStep[16] = {4, 4, 4, 4, 4, 6, 7, 8, 10, 12, 16, 24, 32, 48, 64, 128};
inline constexpr int32_t kKivo2FDcBaseK[16] = {2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 7};

// Dequantisation multiplier by quantiser.
inline constexpr float Kivo2FQuantMultiplier[16] = {1, 2, 2.5f, 3, 3.5f, 4, 6, 7, 8, 12, 16, 24, 32, 48, 64, 128};

// Weight matrices by coefficient index 8 x r + c (r the vertical frequency). Entry 0 is never used.
// clang-format off
inline constexpr float kKivo2FWeightLumaIntra[64] = {
    0.125f,    0.190718f, 0.16332f,  0.235175f, 0.3f,      0.392847f, 0.345013f, 0.210373f,
    0.208056f, 0.288582f, 0.317145f, 0.387359f, 0.450788f, 0.790098f, 0.562995f, 0.263095f,
    0.228649f, 0.294491f, 0.341421f, 0.460907f, 0.653281f, 0.731424f, 0.60988f,  0.252336f,
    0.205778f, 0.346585f, 0.422498f, 0.501223f, 0.749621f, 1.004719f, 0.636379f, 0.251428f,
    0.225f,    0.381436f, 0.604285f, 0.823113f, 0.85f,     1.070509f, 0.69679f,  0.265553f,
    0.235708f, 0.476783f, 0.70576f,  0.739104f, 0.795516f, 0.802512f, 0.600616f, 0.249289f,
    0.331483f, 0.600528f, 0.689429f, 0.692062f, 0.69679f,  0.643138f, 0.43934f,  0.188511f,
    0.248309f, 0.440086f, 0.42807f,  0.397419f, 0.386259f, 0.270966f, 0.192244f, 0.094199f,
};
inline constexpr float kKivo2FWeightLumaInter[64] = {
    0.125f,    0.17338f,  0.16332f,  0.146984f, 0.128475f, 0.106393f, 0.077046f, 0.043109f,
    0.17338f,  0.240485f, 0.226532f, 0.203873f, 0.1782f,   0.147571f, 0.109474f, 0.062454f,
    0.16332f,  0.226532f, 0.219321f, 0.202722f, 0.181465f, 0.149711f, 0.112943f, 0.062584f,
    0.146984f, 0.203873f, 0.202722f, 0.201647f, 0.183731f, 0.153976f, 0.11711f,  0.065335f,
    0.128475f, 0.1782f,   0.181465f, 0.183731f, 0.177088f, 0.155499f, 0.120267f, 0.068016f,
    0.106393f, 0.147571f, 0.149711f, 0.153976f, 0.155499f, 0.145756f, 0.116636f, 0.068495f,
    0.077046f, 0.109474f, 0.112943f, 0.11711f,  0.120267f, 0.116636f, 0.098646f, 0.060141f,
    0.043109f, 0.062454f, 0.062584f, 0.065335f, 0.068016f, 0.068495f, 0.060141f, 0.038853f,
};
inline constexpr float kKivo2FWeightChroma[64] = {
    0.125f,    0.17338f,  0.217761f, 0.383793f, 0.6875f,   0.540165f, 0.372072f, 0.189681f,
    0.17338f,  0.280566f, 0.327213f, 0.747535f, 0.95359f,  0.749231f, 0.516079f, 0.263095f,
    0.217761f, 0.327213f, 0.663875f, 1.056244f, 0.898262f, 0.70576f,  0.486136f, 0.24783f,
    0.383793f, 0.747535f, 1.056244f, 0.950595f, 0.808414f, 0.635167f, 0.437511f, 0.223041f,
    0.6875f,   0.95359f,  0.898262f, 0.808414f, 0.6875f,   0.540165f, 0.372072f, 0.189681f,
    0.540165f, 0.749231f, 0.70576f,  0.635167f, 0.540165f, 0.424405f, 0.292335f, 0.149031f,
    0.372072f, 0.516079f, 0.486136f, 0.437511f, 0.372072f, 0.292335f, 0.201364f, 0.102655f,
    0.189681f, 0.263095f, 0.24783f,  0.223041f, 0.189681f, 0.149031f, 0.102655f, 0.052333f,
};
// clang-format on

// The float just below one half (bits 0x3EFFFFFD) that the rounding steps add before truncating.
inline constexpr float kKivo2FRoundHalf = std::bit_cast<float>(uint32_t{0x3EFFFFFD});

// Intra DCs lie in 0..2047, residual DCs in -1023..1023.
inline constexpr int32_t kKivo2FIntraDcMax = 2047;
inline constexpr int32_t kKivo2FResidualDcMax = 1023;

// Frame word: filter threshold in bits 0..7, vertical and horizontal edge filtering off, and the
// bits that must be clear.
inline constexpr uint32_t kKivo2FFrameThreshold = 0xFF;
inline constexpr uint32_t kKivo2FFrameVerticalOff = 0x4000;
inline constexpr uint32_t kKivo2FFrameHorizontalOff = 0x8000;
inline constexpr uint32_t kKivo2FFrameRefused = 0xF2000;
// Bytes of the header words (the frame word and the offset of slice 1) in front of slice 0.
inline constexpr uint32_t kKivo2FHeaderBytes = 8;

