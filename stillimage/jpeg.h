// JPEG reading and writing. The reader takes baseline, extended-sequential and progressive Huffman-coded
// files (one scan or several) of one, three or four components into an ImgDescriptor: 24-bit
// blue-green-red rows for colour, 8-bit rows with a grey palette for one component. The writer stores
// a descriptor as a baseline JFIF file, 4:2:0 YCbCr for colour and one component for grey, with the
// example tables of ITU-T T.81 Annex K scaled by a quality value.
//
// Faults inside the codec carry a detail code (ImgJpegDetail); the entry points return the library's
// codes and leave the detail in the thread's codec state.
#pragma once

#include <cstdint>

#include "stillimage/image_frame.h"

// Detail codes of the codec (no entry point returns them).
enum : int32_t {
  IMG_JPEG_PRECISION = -100,   // sample precision not 8
  IMG_JPEG_END = -101,         // the data ended
  IMG_JPEG_READ = -104,        // a read failed
  IMG_JPEG_HUFFMAN = -105,     // an undefined or broken Huffman table, or a bad code
  IMG_JPEG_LAYOUT = -106,      // too many components, a sampling factor or table selector out of range, a
                               // second frame header, sampling ratios that are not whole
  IMG_JPEG_BLOCKS = -107,      // more than 10 blocks per MCU
  IMG_JPEG_COMPONENTS = -109,  // component count not 1, 3 or 4
  IMG_JPEG_FRAME_TYPE = -110,  // frame type other than 0, 1 or 2
  IMG_JPEG_SCAN = -113,        // bad progressive scan parameters
  IMG_JPEG_WRITE = -115,       // a write was short (encoder)
};

// What the header pass finds (ten int32, zeroed first).
struct ImgJpegInfo {
  int32_t frameType;       // low four bits of the last SOF marker, -1 when none was seen
  int32_t width;
  int32_t height;
  int32_t components;
  int32_t precision;
  int32_t sampling[4];     // H * 16 + V of components 1 to 4
  int32_t bitsPerPixel;    // 8 for one component, else 24
};

// The largest coefficient storage a progressive or multi-scan decode allocates; larger frames give
// IMG_NO_MEMORY.
constexpr uint64_t IMG_JPEG_MAX_COEFFICIENT_BYTES = uint64_t{1} << 30;

// The detail code of the calling thread's last JPEG failure.
int32_t ImgJpegLastDetail();

// Header pass: IMG_OK once a scan header is reached; IMG_CANNOT_OPEN, IMG_NO_MEMORY, IMG_BAD_DATA,
// IMG_MEM_UNREADABLE (no memory pointer).
int32_t ImgJpegGetInfo(const char* path, ImgJpegInfo* info);
int32_t ImgJpegReadInfo(const ImgSource& source, ImgJpegInfo* info);

// Loads into a descriptor made by ImgDescriptorAlloc (8 bits for one component, 24 for colour), filling
// the part of the image its rectangle covers. `conversion` chooses the colour conversion: 0 picks it
// from the image (YCbCr, RGB by the Adobe transform, YCCK); with bit 0x80 set the low bits are used
// as they are (0 or 2 YCbCr, 1 none, 3 YCCK, 4 CMYK, 5 none of four). The sampling mode must be 0.
int32_t ImgJpegDecode(const ImgSource& source, ImgDescriptor* descriptor, int32_t sampling, int32_t conversion);
int32_t ImgJpegLoad(const char* path, ImgDescriptor* descriptor);
// A JPEG held in memory (JPEG-compressed TIFF strips), with YCbCr conversion forced.
int32_t ImgJpegLoadMemory(const void* pointer, uint32_t size, ImgDescriptor* descriptor, int32_t mode);

// Saves a descriptor of 8 or 24 bits (its rectangle) at quality 1 to 100 (0 and below act as 1).
// Mode 0 is the only mode built; others give IMG_UNSUPPORTED. A failed save leaves no file.
int32_t ImgJpegEncode(const ImgTarget& target, ImgDescriptor* descriptor, int32_t quality, int32_t mode);
int32_t ImgJpegSave(const char* path, ImgDescriptor* descriptor, int32_t quality);

// Hooks for JPEG-compressed TIFF strips (table slots: image_frame.h). In the TIFF reader's tables mode
// a decode takes every table its stream does not define from the TIFF reader's slots.
// After every `rows` decoded pixel rows the decoder drops the partial byte of the bit stream and resets
// the DC predictions; every decode sets it back to never (0xFFFFFFFF) when it ends.
void ImgJpegSetStripRows(uint32_t rows);
// Record the tables of one DHT or DQT segment (starting at its FF marker) held in memory of `size`
// bytes, with offsets counted from `fileOffset`; returns the bytes consumed (segment length + 2), or
// 0 when the bytes hold no such segment.
int32_t ImgJpegRecordHuffmanTables(const uint8_t* segment, uint32_t size, int32_t fileOffset, ImgJpegTableSlot dc[4],
                                   ImgJpegTableSlot ac[4]);
int32_t ImgJpegRecordQuantTables(const uint8_t* segment, uint32_t size, int32_t fileOffset, ImgJpegTableSlot quant[4]);
