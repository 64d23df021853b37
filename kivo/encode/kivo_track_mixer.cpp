/*
 * Copies a Kivo file into a new one, frame by frame, while adding, replacing or removing sound
 * tracks; the picture data passes through unchanged. KivoCompressMixTracks sets up one Mixer,
 * whose run checks the input, prepares a coder for each new track and then mixes the frames. The
 * result grows under a temporary name behind a provisional head, and takes the output's name only
 * once the final head is written and the file closed. The new tracks pull their samples through
 * KivoCompSilenceRead, which delays the caller's sound. Failures go through Mixer::fail, and the
 * Mixer's destructor cleans up whichever way the run ends.
 */
#include "kivo/encode/kivo_track_mixer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <type_traits>

#include "kivo/encode/kivo_comp_arena.h"
#include "kivo/runtime/kivo_header.h"
#include "platform/buf_file.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"

// The last step of a run goes through this pointer, with the output name first and the temporary
// name second. Any result but PATH_DONE makes the mixer keep the temporary file.
PathResult (*KivoCompMixReplaceFile)(const char* newPath, const char* existingPath) = PathReplaceFile;

namespace {

// Room for the arena's requests; readInput pushes seven, so a new buffer there must still fit
// under this count.
constexpr uint32_t kArenaRequests = 16;
constexpr int32_t kFileBuffer = 0x40000;

const char* const kTempFileMessage =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n  1) mixing to a read-only "
    "drive (like a CD-ROM),\n  2) mixing to a drive that is full (out of disk space), or\n  3) mixing multiple "
    "files to the same Kivo output filename.";
const char* const kDiskFullMessage = "Error writing to disk - probably out of disk space.";
const char* const kPacketsPastFrame = "A frame's sound packets run past the end of the frame.";

// The top byte is widened before its shift because a byte of 128 or more, shifted by 24 as a
// signed int, would not fit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One run of the mixer: the files, the block with every buffer, and the new tracks' records. Whatever
// the run leaves open or allocated goes when it ends; so does the temporary file unless it was kept.
struct Mixer {
  KivoCompMixProgress progress{};  // what the callbacks see
  KivoCompCallback callback = nullptr;
  std::string inputName, outputName, tempName;

  BufFile* input = nullptr;
  BufFile* output = nullptr;
  // writeFailed is sticky: once set, put writes nothing more, so a run of writes needs only one
  // check at its end.
  bool tempCreated = false, keepTemp = false, writeFailed = false;

  uint8_t header[KivoHeaderBytes] = {};
  KivoHeaderValues values{};
  // Kept apart from the rate in progress: without an override these hold the header's raw words
  // and go back unchanged, while the sound is timed by the values KivoCheckHeader gave.
  uint32_t numerator = 0, denominator = 0;  // the rate in force
  uint32_t extensionLength = 0;
  // newTracks counts the sounds that have a read function; tracksSetUp counts the records the
  // destructor must still free, so it lags behind newTracks during setup and returns to 0 once
  // they are freed.
  uint32_t oldTracks = 0, keptTracks = 0, newTracks = 0, tracksSetUp = 0;

  // One arena block: the table entries of the new file first, then the buffers.
  KivoCompTrackEntry* entries = nullptr;
  uint8_t* extension = nullptr;
  // Four arrays of 32-bit words back to back: largest decoded sizes, rate words and ids, one of
  // each per old track, then the index.
  uint8_t* tables = nullptr;    // the old track tables and the 32-bit index as read
  uint64_t* index = nullptr;    // the old index widened
  uint32_t* newIndex = nullptr;
  uint8_t* keep = nullptr;      // per old track
  KivoCompTrack* tracks = nullptr;
  uint8_t* frame = nullptr;     // largest frame bytes

  // The order matters: the files are closed before the temporary one is deleted, and the track
  // records are freed before the block they live in. Freeing entries frees every buffer, since it
  // is the start of that block.
  ~Mixer() {
    BufFileClose(input);
    BufFileClose(output);
    if (tempCreated && !keepTemp) PathDeleteFile(tempName.c_str());
    for (uint32_t i = 0; i < tracksSetUp; ++i) KivoCompFreeTrack(&tracks[i]);
    MemFree(entries);
  }

  // Stays KIVO_MIX_WRITTEN when the callback cancels, so a cancelled run shows as size 0 without a
  // failure.
  KivoCompMixFailure failure = KIVO_MIX_WRITTEN;

  // Returns 0 so that run and mixFrames can pass it straight on as their size; the bool methods
  // add their own false. The callback's answer to a message is ignored.
  uint64_t fail(KivoCompMixFailure kind, const char* text) {
    failure = kind;
    if (callback) callback(KIVO_COMP_MESSAGE, &progress, text);
    return 0;
  }
  uint64_t fail(KivoOpenError error) { return fail(KIVO_MIX_BAD_INPUT, KivoOpenErrorText(error)); }

  // BufFileWrite takes a signed 32-bit count, so larger data goes out in pieces of at most 1 GiB:
  // 2.5 GiB takes three writes.
  bool put(const void* bytes, uint64_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count && !writeFailed) {
      auto chunk = static_cast<int32_t>(std::min<uint64_t>(count, 0x40000000));
      if (BufFileWrite(output, p, chunk) != chunk || output->error) writeFailed = true;
      p += chunk;
      count -= static_cast<uint64_t>(chunk);
    }
    return !writeFailed;
  }
  bool putU32(uint32_t v) {
    uint8_t bytes[4];
    putLe32(bytes, v);
    return put(bytes, 4);
  }

  // Header, extension, tables and index from the start of the file. The provisional one (magic and
  // largest frame 0) is no file any reader takes for a finished one.
  bool writeHead(bool final, uint64_t fileSize, uint32_t largestFrame) {
    uint8_t head[KivoHeaderBytes];
    std::memcpy(head, header, sizeof head);
    if (!final) putLe32(head, 0);
    // The size field leaves out the first eight bytes, the magic and the field itself.
    putLe32(head + 4, static_cast<uint32_t>(fileSize - 8));
    putLe32(head + 12, largestFrame);
    putLe32(head + 28, numerator);
    putLe32(head + 32, denominator);
    putLe32(head + 40, keptTracks + newTracks);
    // Both heads have the same length, because the extension, track count and index size don't
    // change during a run. The final one therefore covers the provisional one exactly and stops
    // where the first frame starts.
    BufFileSeek(output, 0);
    if (!put(head, sizeof head) || !put(extension, extensionLength)) return false;
    const uint32_t count = keptTracks + newTracks;
    // The results of these small writes can be ignored: a failure sticks, and the last put reports
    // it.
    for (uint32_t t = 0; t < count; ++t) putU32(entries[t].largestDecoded);
    for (uint32_t t = 0; t < count; ++t) putU32(entries[t].rateWord);
    for (uint32_t t = 0; t < count; ++t) putU32(entries[t].id);
    return put(newIndex, 4 * (uint64_t{values.indexEntries} + 1));
  }

  // The new file's track entries: the kept tracks in their old order, then the new ones.
  void fillEntries() {
    const uint8_t* largest = tables;
    const uint8_t* rates = tables + 4 * uint64_t{oldTracks};
    const uint8_t* ids = tables + 8 * uint64_t{oldTracks};
    uint32_t n = 0;
    for (uint32_t t = 0; t < oldTracks; ++t)
      if (keep[t]) entries[n++] = {le32(largest + 4 * t), le32(rates + 4 * t), le32(ids + 4 * t)};
    for (uint32_t i = 0; i < newTracks; ++i) entries[n++] = {tracks[i].largestDecoded, tracks[i].rateWord, tracks[i].id};
  }

  uint64_t run(uint64_t inputOffset, uint32_t rateNumerator, uint32_t rateDenominator, int32_t startFrame,
               uint32_t trackCount, const KivoCompSoundTrack* sounds);
  bool readInput(uint64_t inputOffset, uint32_t trackCount, const KivoCompSoundTrack* sounds);
  uint64_t mixFrames(uint64_t inputOffset);
};

uint64_t Mixer::run(uint64_t inputOffset, uint32_t rateNumerator, uint32_t rateDenominator, int32_t startFrame,
                    uint32_t trackCount, const KivoCompSoundTrack* sounds) {
  if (!readInput(inputOffset, trackCount, sounds)) return 0;

  // The rate in force: the header's as stored, or the override reduced.
  numerator = le32(header + 28);
  denominator = le32(header + 32);
  progress.rateNumerator = values.rateNumerator;
  progress.rateDenominator = values.rateDenominator;
  // An override counts only when both parts are non-zero; otherwise the input's rate stays. 50/2
  // becomes 25/1.
  if (rateNumerator && rateDenominator) {
    uint32_t divisor = std::gcd(rateNumerator, rateDenominator);
    numerator = progress.rateNumerator = rateNumerator / divisor;
    denominator = progress.rateDenominator = rateDenominator / divisor;
    if (numerator / denominator > KivoCompMaxRate)
      return fail(KIVO_MIX_BAD_LAYOUT, KivoCompLayoutErrorText(KivoCompLayoutRateTooHigh));
    if (numerator > 0x7FFFFFFF) return fail(KIVO_MIX_BAD_LAYOUT, KivoCompLayoutErrorText(KivoCompLayoutRateTooLarge));
  }
  const uint32_t num = progress.rateNumerator, den = progress.rateDenominator;

  // The new tracks' records, each reading its leading silence first.
  for (uint32_t t = 0; t < trackCount; ++t) {
    const KivoCompSoundTrack& sound = sounds[t];
    // An entry without a read function only removes an old track with its id, so it gets no
    // record. Records are therefore numbered by tracksSetUp, while messages give the caller's
    // position t + 1.
    if (!sound.read) continue;
    KivoCompTrack& track = tracks[tracksSetUp];
    if (!KivoCompSetupTrack(&track, &sound, values.frameCount, num, den, values.flags)) {
      tracksSetUp++;  // its record is freed with the others
      char text[160];
      std::snprintf(text, sizeof text, "Kivo can't code sound track %u (%u Hz, %u channels) in this sound coding.",
                    t + 1, sound.sampleRate, sound.channels);
      return fail(KIVO_MIX_BAD_LAYOUT, text);
    }
    tracksSetUp++;
    // The caller's reader moves aside and the silence reader takes its place, with the record
    // itself as user data. The record must not move after this.
    track.callerRead = track.read;
    track.callerUserData = track.userData;
    track.read = KivoCompSilenceRead;
    track.userData = &track;
    using Wide = unsigned __int128;  // start frame x bytes per second x denominator needs 81 bits
    // A positive start frame counts from 1, a negative one is a delay in milliseconds, and 0 means
    // no delay. At 192000 bytes per second and 25/1, frame 26 gives 25 * 192000 / 25 = 192000
    // bytes, one second; -500 gives 96000.
    Wide silence = 0;
    if (startFrame > 0)
      silence = Wide{uint64_t(startFrame) - 1} * track.bytesPerSecond * den / num;
    else if (startFrame < 0)
      silence = Wide{uint64_t(-int64_t{startFrame})} * track.bytesPerSecond / 1000;
    // Silence is cut to the track's length and rounded down to four bytes, which keeps 16-bit
    // stereo samples whole: 3 ms at 176400 bytes per second is 529 bytes, so 528 are used.
    track.leadingSilence = static_cast<uint64_t>(std::min<Wide>(silence, track.bytesToCode)) & ~uint64_t{3};
    // A sound that starts at or past the track's end is never heard: the encoder's read-ahead past the
    // end must not pull its first samples into the last packets.
    if (silence >= track.bytesToCode) track.callerRead = nullptr;
  }
  // The callbacks see one format for all new tracks, taken from the first: three stereo tracks
  // show as six channels.
  if (newTracks) {
    progress.soundRate = tracks[0].sampleRate;
    progress.soundChannels = newTracks * tracks[0].channels;
    progress.soundBits = tracks[0].bits;
  }
  // Neither count starts at zero, so a callback can divide one by the other before the first
  // packet is coded.
  progress.soundInputBytes = 45;
  progress.soundOutputBytes = 1;

  // Created only after the input and all tracks have passed their checks. tempCreated is set after
  // success, so the destructor doesn't delete a file this run failed to create.
  output = BufFileCreate(kFileBuffer, tempName.c_str());
  if (!output) return fail(KIVO_MIX_NO_OUTPUT, kTempFileMessage);
  tempCreated = true;
  return mixFrames(inputOffset);
}

// Opens the input and reads and checks everything before its frames; false after a message.
bool Mixer::readInput(uint64_t inputOffset, uint32_t trackCount, const KivoCompSoundTrack* sounds) {
  input = BufFileOpen(kFileBuffer, inputName.c_str(), BUF_FILE_READ_ONLY);
  auto refuse = [this](auto why) {
    if constexpr (std::is_same_v<decltype(why), KivoOpenError>)
      fail(why);
    else
      fail(KIVO_MIX_BAD_INPUT, why);
    return false;
  };
  if (!input) return refuse("Couldn't open input Kivo file.");
  const uint64_t fileSize = BufFileSize(input);
  progress.inputSize = fileSize;
  // An offset at or past the end gives 0 instead of wrapping round, and so counts as a short
  // header.
  const uint64_t available = inputOffset < fileSize ? fileSize - inputOffset : 0;
  bool shortHeader = available < KivoHeaderBytes;
  if (!shortHeader) {
    BufFileSeek(input, inputOffset);
    shortHeader = BufFileRead(input, header, KivoHeaderBytes) != int32_t{KivoHeaderBytes};
  }
  KivoOpenError error = KivoCheckHeader(header, shortHeader, &values);
  if (error == KIVO_ERROR_NOT_KIVO) return refuse("Input file isn't a Kivo file.");
  if (error != KIVO_ERROR_NONE) return refuse(error);
  progress.width = values.width;
  progress.height = values.height;
  progress.frameCount = values.frameCount;

  // The input must survive until the new file replaces the output; the temporary file must not be it.
  struct stat in {}, temp {};
  // Device and inode are compared rather than names, so a link or another spelling of the path is
  // caught too. A temporary file that doesn't exist yet passes.
  if (stat(tempName.c_str(), &temp) == 0 && fstat(input->handle, &in) == 0 && in.st_dev == temp.st_dev &&
      in.st_ino == temp.st_ino)
    return fail(KIVO_MIX_NO_OUTPUT, kTempFileMessage), false;

  for (uint32_t t = 0; t < trackCount; ++t) {
    if (!sounds[t].read) continue;
    if (std::string why = KivoCompCheckSoundTrack(&sounds[t], t + 1); !why.empty())
      return fail(KIVO_MIX_BAD_LAYOUT, why.c_str()), false;
    newTracks++;
  }

  oldTracks = values.trackCount;
  extensionLength = KivoExtensionLength(values.magic, values.flags);
  // The extra entry marks the end of the last frame, so each frame's size is the difference of two
  // neighbours.
  const uint64_t entriesCount = uint64_t{values.indexEntries} + 1;
  const uint64_t tableBytes = 12 * uint64_t{oldTracks} + 4 * entriesCount;
  alignas(8) uint8_t arenaMemory[KivoCompArenaBytes(kArenaRequests)];
  KivoCompArena* arena = KivoCompArenaInit(arenaMemory, kArenaRequests);
  KivoCompArenaPush(arena, &extension, extensionLength);
  KivoCompArenaPush(arena, &tables, tableBytes);
  KivoCompArenaPush(arena, &index, 8 * entriesCount);
  KivoCompArenaPush(arena, &newIndex, 4 * entriesCount);
  KivoCompArenaPush(arena, &keep, oldTracks);
  KivoCompArenaPush(arena, &tracks, uint64_t{newTracks} * sizeof(KivoCompTrack));
  KivoCompArenaPush(arena, &frame, values.largestFrame);
  // The pushed pointers get their addresses here and can't be used earlier. The entries are sized
  // for all old tracks, as it isn't known yet which are kept.
  void* block = KivoCompArenaAlloc(arena, (uint64_t{oldTracks} + newTracks) * sizeof(KivoCompTrackEntry));
  if (!block) return fail(KIVO_MIX_WRITE_FAILED, "Out of memory!"), false;
  entries = static_cast<KivoCompTrackEntry*>(block);
  // The provisional head writes this index before any frame has filled it.
  std::memset(newIndex, 0, 4 * entriesCount);

  if (BufFileRead(input, extension, static_cast<int32_t>(extensionLength)) != static_cast<int32_t>(extensionLength) ||
      BufFileRead(input, tables, static_cast<int32_t>(tableBytes)) != static_cast<int32_t>(tableBytes))
    return refuse(KIVO_ERROR_READ_HEADER);
  for (uint32_t t = 0; t < oldTracks; ++t) {
    uint32_t format = le32(tables + 4 * (uint64_t{oldTracks} + t));
    if ((format & 0x90000000) && (format & 0xFFFF) == 0) return refuse(KIVO_ERROR_CORRUPT_HEADER);
  }
  uint64_t dataSize = values.dataSize;
  error = KivoWidenFrameIndex(tables + 12 * uint64_t{oldTracks}, values.frameCount, values.largestFrame, &dataSize,
                              available, index);
  // The first frame must start behind the head, tables and index; the low two bits of an entry are
  // not part of the offset.
  if (error == KIVO_ERROR_NONE &&
      (index[0] & ~uint64_t{3}) < KivoFixedPartBytes(extensionLength, values.indexEntries, oldTracks))
    error = KIVO_ERROR_BAD_FRAME_SIZE;
  if (error != KIVO_ERROR_NONE) return refuse(error);

  // An old track named by any new track, with or without sound, is dropped.
  for (uint32_t t = 0; t < oldTracks; ++t) {
    uint32_t id = le32(tables + 4 * (2 * uint64_t{oldTracks} + t));
    keep[t] = std::none_of(sounds, sounds + trackCount, [id](const KivoCompSoundTrack& s) { return s.id == id; });
    keptTracks += keep[t];
  }
  // Checked after the drops, so a file already at the limit can still have a track replaced.
  if (keptTracks + newTracks > KivoCompMaxTracks)
    return fail(KIVO_MIX_BAD_LAYOUT, KivoCompLayoutErrorText(KivoCompLayoutTooManyTracks)), false;
  return true;
}

// Writes a provisional head to reserve its space, appends the frames, then returns to write the
// real head and moves the file into place. Returns the new file's size, or 0 after a failure or
// cancel.
uint64_t Mixer::mixFrames(uint64_t inputOffset) {
  fillEntries();
  const uint64_t dataStart = KivoFixedPartBytes(extensionLength, values.indexEntries, keptTracks + newTracks);
  if (!writeHead(false, dataStart, 0)) return fail(KIVO_MIX_WRITE_FAILED, kDiskFullMessage);

  uint64_t position = dataStart;
  uint32_t largest = 0;
  bool cancelled = false;
  static constexpr uint8_t zeros[4] = {};
  for (uint32_t k = 0; k < values.frameCount && !cancelled; ++k) {
    progress.bytesWritten = position;
    progress.frame = k;
    // A non-zero answer ends the run after this frame, not before it.
    if (callback && callback(KIVO_COMP_PROGRESS, &progress, "")) cancelled = true;

    // The checked index gives every frame a size from 1 to the largest frame, inside the file.
    const uint64_t start = index[k] & ~uint64_t{3};
    // Entries 4097 and 5376 give start 4096 and size 1280. Starts count from the beginning of the
    // Kivo data, so inputOffset is added for the seek.
    const auto size = static_cast<uint32_t>((index[k + 1] & ~uint64_t{3}) - start);
    BufFileSeek(input, inputOffset + start);
    if (BufFileRead(input, frame, static_cast<int32_t>(size)) != static_cast<int32_t>(size))
      return fail(KIVO_ERROR_READ_FILE);
    const uint64_t frameStart = BufFileTell(output);

    uint32_t at = 0;
    for (uint32_t t = 0; t < oldTracks; ++t) {
      // The first test keeps the subtraction in the second from wrapping. With size 100 and at 60,
      // a packet may claim up to 36 bytes after its length word, which brings at to 100 at most.
      if (size - at < 4 || le32(frame + at) > size - at - 4) return fail(KIVO_MIX_BAD_INPUT, kPacketsPastFrame);
      const uint32_t length = 4 + le32(frame + at);
      // Kept packets are copied with their length words, in old track order, and the new ones
      // follow: the same order fillEntries gives the tables, which is what ties a packet to its
      // track.
      if (keep[t]) put(frame + at, length);
      at += length;
    }
    for (uint32_t i = 0; i < newTracks; ++i) {
      KivoCompTrack& track = tracks[i];
      if (KivoCompWriteAudioPacket(&track, k, progress.rateNumerator, progress.rateDenominator, &progress) == 0)
        return fail(KIVO_MIX_WRITE_FAILED, "Out of memory!");
      KivoCompAudioPacket packet = KivoCompTrackPacket(&track);
      // A packet with nothing in it is a single zero length word, without the decoded size.
      if (packet.decodedBytes == 0 && packet.blocks.empty()) {
        putU32(0);
      } else {
        // Pads the blocks to whole words. Ten block bytes need 2 more, so the length word says 4 +
        // 10 + 2 = 16, counting the decoded size but not itself.
        const uint32_t pad = static_cast<uint32_t>(-packet.blocks.size() & 3);
        putU32(static_cast<uint32_t>(4 + packet.blocks.size() + pad));
        putU32(packet.decodedBytes);
        put(packet.blocks.data(), packet.blocks.size());
        put(zeros, pad);
      }
      progress.soundInputBytes += track.inputCounter;
      progress.soundOutputBytes += track.outputCounter;
      // Cleared once added to the totals, so that no packet is counted twice.
      track.inputCounter = track.outputCounter = 0;
    }
    // What follows the old packets, the picture data, is copied as it stands.
    put(frame + at, size - at);
    // Packets dropped from a damaged frame may leave it short of a whole word; offsets stay whole words.
    put(zeros, -(BufFileTell(output) - frameStart) & 3);
    if (writeFailed) return fail(KIVO_MIX_WRITE_FAILED, kDiskFullMessage);

    position = BufFileTell(output);
    const uint64_t frameBytes = position - frameStart;
    // Possible when a frame held nothing but packets that were dropped; the index has no way to
    // hold a frame of size 0.
    if (frameBytes == 0) return fail(KIVO_MIX_BAD_INPUT, KivoCompLayoutErrorText(KivoCompLayoutEmptyFrame));
    if (frameBytes > KivoCompMaxFrameBytes)
      return fail(KIVO_MIX_BAD_LAYOUT, KivoCompLayoutErrorText(KivoCompLayoutFrameTooLarge));
    largest = std::max(largest, static_cast<uint32_t>(frameBytes));
    // Each frame writes its start and its end. The next frame writes the same offset again as its
    // start, so only the last end remains as the closing entry. The key bits come from the old
    // index.
    newIndex[k] = KivoCompIndexEntry(frameStart, index[k] & KivoCompIndexKeyBit);
    newIndex[k + 1] = KivoCompIndexEntry(position, index[k + 1] & KivoCompIndexKeyBit);
  }
  // The output may be the input file itself, so the input is closed before the replacement.
  BufFileClose(input);
  input = nullptr;
  // No message is sent; the destructor removes the temporary file.
  if (cancelled) return 0;

  // Filled again because the records may have changed while the packets were coded; this must come
  // before they are freed.
  fillEntries();
  for (uint32_t i = 0; i < tracksSetUp; ++i) KivoCompFreeTrack(&tracks[i]);
  tracksSetUp = 0;
  bool written = writeHead(true, position, largest);
  // The close comes first in the expression so that it happens even after a failed head, and its
  // own failure counts as a write error.
  written = BufFileClose(output) && written;
  output = nullptr;
  if (!written) return fail(KIVO_MIX_WRITE_FAILED, kDiskFullMessage);

  if (KivoCompMixReplaceFile(outputName.c_str(), tempName.c_str()) != PATH_DONE) {
    // Both files stay: the old output untouched, the new one under the temporary name.
    keepTemp = true;
    std::string text = "Kivo couldn't overwrite, '" + outputName + "', so the new Kivo file is called: '" + tempName + "'.";
    fail(KIVO_MIX_NO_OUTPUT, text.c_str());
  }
  // Also reached when the replacement failed: the caller then gets the size together with
  // KIVO_MIX_NO_OUTPUT, as the new file exists under its temporary name.
  return position;
}

}  // namespace

// Uses up the leading silence, then asks the caller for the rest. With 100 bytes of silence left
// and 256 wanted, it writes 100 zeros and asks for 156. The caller's count is capped at what was
// asked; without a caller's reader only the silence is returned.
uint32_t KivoCompSilenceRead(void* context, void* userData, uint32_t trackId, uint8_t* buffer, uint32_t bytes) {
  auto* track = static_cast<KivoCompTrack*>(userData);
  auto silence = static_cast<uint32_t>(std::min<uint64_t>(track->leadingSilence, bytes));
  std::memset(buffer, 0, silence);
  track->leadingSilence -= silence;
  uint32_t got = 0;
  if (silence < bytes && track->callerRead)
    got = std::min(track->callerRead(context, track->callerUserData, trackId, buffer + silence, bytes - silence),
                   bytes - silence);
  return silence + got;
}

uint64_t KivoCompressMixTracks(const char* inputPath, const char* outputPath, uint64_t inputOffset,
                               uint32_t rateNumerator, uint32_t rateDenominator, int32_t startFrame,
                               uint32_t trackCount, const KivoCompSoundTrack* tracks, KivoCompCallback callback,
                               KivoCompMixFailure* failure) {
  if (failure) *failure = KIVO_MIX_WRITTEN;
  // Missing arguments give 0 with the failure still at KIVO_MIX_WRITTEN and no message.
  if (trackCount == 0 || !tracks || !inputPath || !outputPath) return 0;
  JobsSetWorkerLimit(0);
  Mixer mixer;
  mixer.callback = callback;
  mixer.inputName = inputPath;
  mixer.outputName = outputPath;
  // Next to the output, so the final replacement stays within one directory.
  mixer.tempName = mixer.outputName + ".tmp";
  // These point into the mixer's own strings, which must not change from here on; a callback that
  // needs a path after the run has to copy it.
  mixer.progress.inputPath = mixer.inputName.c_str();
  mixer.progress.outputPath = mixer.outputName.c_str();
  mixer.progress.tempPath = mixer.tempName.c_str();
  const uint64_t size = mixer.run(inputOffset, rateNumerator, rateDenominator, startFrame, trackCount, tracks);
  if (failure) *failure = mixer.failure;
  return size;
}
