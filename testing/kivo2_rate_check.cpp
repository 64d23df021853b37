// Check program of the data-rate allocation with the second-generation encoder. The clip: 300 frames
// of 1280x720 at 30 fps, a pan over one photo of the wallpaper package that cuts to a pan over another
// half way. It is compressed through the compressor library the way the compressor command runs it:
// targets from a rate plan with a "/DataRate" option, in one pass, or in two (an analysis pass at
// quality 0.2 without output whose summary gives the final pass its targets).
//
//   kivo2_rate_check FOLDER [--rates=R,R,...] [--passes=1,2] [--frames=N] [--size=WxH] [--workers=N]
//   kivo2_rate_check FOLDER --table
//
// Every run (one rate, one or two passes) writes into FOLDER its file "rate-R-Pp.kv2", the per-frame
// sizes "rate-R-Pp.csv" (frame, kind, target bytes, actual bytes, then the target the library logged
// for the frame, the byte budget it handed the encoder, the frame's peak, the carry-over before the
// frame, and in two passes the frame's bytes in the analysis pass), and its line of the table
// "rate-R-Pp.row"; "--table" prints the lines found in FOLDER. The table gives per run the bytes the
// rate asks for, the video bytes and the whole file against them, each half of the clip (before and
// after the cut) against its share, the cut frame's bytes over its rate target, the mean distance of
// the frames from the budget the encoder was handed, the key frames and the frames coded per second
// over all passes (on a shared machine a noisy figure). Runs are independent, so several
// processes may share the work; the encoder's result does not depend on the number of workers.
// Exits with 1 when a run fails or its file does not open, 77 without the photos or ImageMagick.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo2_pan_test_support.h"
#include "kivo/encode/kivo_comp_rate.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/job_pool.h"
#include "shell/switches.h"

namespace {

constexpr float kAnalysisQuality = 0.2f;                       // as the compressor command codes its analysis pass

uint64_t Sum(const std::vector<uint32_t>& v, size_t from = 0, size_t to = SIZE_MAX) {
  uint64_t s = 0;
  for (size_t i = from; i < std::min(to, v.size()); ++i) s += v[i];
  return s;
}

double Percent(double actual, double target) { return target ? (actual - target) / target * 100 : 0; }

// The file opens through the run-time library with every frame in its index.
bool FileOpens(const std::string& path, uint32_t frames) {
  KivoInstallDecoders();
  HKIVO h = KivoOpen(path.c_str(), 0);
  if (!h) return false;
  const bool whole = h->frameCount == frames;
  KivoClose(h);
  return whole;
}

const char* kTableHeader =
    "rate B/s  passes  target bytes   video bytes  video err %    file bytes  file err %  1st half %  2nd half %"
    "  cut ratio  off enc %  keys          enc fps\n";

// Compresses the clip at one rate in one or two passes; writes the file, the CSV and the table line.
bool RunRate(const Kivo2PanCutClip& clip, uint32_t rate, uint32_t passes, const std::string& folder) {
  const std::string name = folder + "/rate-" + std::to_string(rate) + "-" + std::to_string(passes) + "p";
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "/DataRate%u", rate);
  RangeOption* options = nullptr;
  const int32_t optionCount = RangeOptionsParseDataRate(text.data(), &options);
  KivoCompRatePlan plan = Kivo2PanRatePlan(clip, options, optionCount);
  // A data rate alone makes the command take two passes; the one-pass run is the library's single
  // pass over the same targets, as a run with a quality or a key rate codes them.
  if (optionCount != 1 || !KivoCompUseTwoPasses(&plan, 0.0f, 0)) {
    std::fprintf(stderr, "%s: the plan does not take two passes\n", name.c_str());
    RangeOptionsFree(options, optionCount);
    return false;
  }

  std::fprintf(stderr, "%s: %u pass%s\n", name.c_str(), passes, passes == 1 ? "" : "es");
  Kivo2PanRatePass analysis;
  KivoCompPrepass* summary = nullptr;
  if (passes == 2) {
    analysis = Kivo2PanRunRatePass(clip, &plan, nullptr, nullptr, kAnalysisQuality);
    if (!analysis.ok) {
      std::fprintf(stderr, "%s: the analysis pass failed\n", name.c_str());
      KivoCompressFreePrepass(analysis.summary);
      RangeOptionsFree(options, optionCount);
      return false;
    }
    summary = analysis.summary;
  }
  const std::string path = name + ".kv2";
  std::filesystem::remove(path);
  const Kivo2PanRatePass final = Kivo2PanRunRatePass(clip, &plan, path.c_str(), summary, 0.0f);
  RangeOptionsFree(options, optionCount);
  if (!final.ok || !FileOpens(path, clip.pan.frames)) {
    std::fprintf(stderr, "%s: the final pass failed or its file does not open\n", name.c_str());
    return false;
  }

  std::ofstream csv(name + ".csv");
  csv << "frame,kind,target_bytes,actual_bytes,frame_target,encoder_target,peak,carry_over,analysis_bytes\n";
  double offEncoder = 0;
  std::string keys;
  for (uint32_t n = 0; n < clip.pan.frames; ++n) {
    csv << n << ',' << (final.keys[n] ? "key" : "delta") << ',' << final.rateTargets[n] << ',' << final.videoBytes[n]
        << ',' << final.frameTargets[n] << ',' << final.encoderTargets[n] << ',' << final.peaks[n] << ','
        << final.carryOver[n] << ',';
    if (passes == 2) csv << analysis.videoBytes[n];
    csv << '\n';
    offEncoder += std::abs(Percent(final.videoBytes[n], final.encoderTargets[n])) / clip.pan.frames;
    if (final.keys[n]) keys += (keys.empty() ? "" : ",") + std::to_string(n);
  }
  const double target = double(Sum(final.rateTargets)), video = double(Sum(final.videoBytes));
  const double firstHalf =
      Percent(double(Sum(final.videoBytes, 0, clip.cut)), double(Sum(final.rateTargets, 0, clip.cut)));
  const double secondHalf = Percent(double(Sum(final.videoBytes, clip.cut)), double(Sum(final.rateTargets, clip.cut)));
  const double cutRatio = double(final.videoBytes[clip.cut]) / final.rateTargets[clip.cut];
  char row[512];
  std::snprintf(row, sizeof row,
                "%8u  %6u  %12.0f  %12.0f  %11.2f  %12llu  %10.2f  %10.2f  %10.2f  %9.2f  %9.1f  %-12s  %7.2f\n", rate,
                passes, target, video, Percent(video, target), static_cast<unsigned long long>(final.fileBytes),
                Percent(double(final.fileBytes), target), firstHalf, secondHalf, cutRatio, offEncoder, keys.c_str(),
                clip.pan.frames * passes / (analysis.seconds + final.seconds));
  std::ofstream(name + ".row") << row;
  std::printf("%s%s", kTableHeader, row);
  std::fflush(stdout);
  return true;
}

void PrintTable(const std::string& folder) {
  std::vector<std::string> rows;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".row") {
      std::ifstream in(entry.path());
      std::string line;
      if (std::getline(in, line)) rows.push_back(line);
    }
  // By rate, then passes.
  std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
    return std::make_pair(std::stoull(a), a) < std::make_pair(std::stoull(b), b);
  });
  std::printf("%s", kTableHeader);
  for (const std::string& row : rows) std::printf("%s\n", row.c_str());
}

std::vector<uint32_t> NumberList(const char* text) {
  std::vector<uint32_t> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    out.push_back(uint32_t(std::strtoul(p, &end, 10)));
    if (end == p) return {};
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: kivo2_rate_check FOLDER [--rates=R,R,...] [--passes=1,2] [--frames=N] [--size=WxH] "
                 "[--workers=N] | FOLDER --table\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<uint32_t> rates = {300000, 600000, 1200000}, passes = {1, 2};
  uint32_t width = 1280, height = 720, frames = 300;
  uint32_t workers = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--table") {
      PrintTable(folder);
      return 0;
    }
    if (a.rfind("--rates=", 0) == 0) {
      rates = NumberList(a.c_str() + 8);
    } else if (a.rfind("--passes=", 0) == 0) {
      passes = NumberList(a.c_str() + 9);
    } else if (a.rfind("--frames=", 0) == 0) {
      frames = uint32_t(std::atoi(a.c_str() + 9));
    } else if (a.rfind("--workers=", 0) == 0) {
      workers = uint32_t(std::atoi(a.c_str() + 10));
    } else if (a.rfind("--size=", 0) != 0 || std::sscanf(a.c_str() + 7, "%ux%u", &width, &height) != 2) {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  const bool passesOk =
      !passes.empty() && std::all_of(passes.begin(), passes.end(), [](uint32_t p) { return p == 1 || p == 2; });
  if (rates.empty() || !passesOk || frames < 2 || !width || !height) {
    std::fprintf(stderr, "bad rates, passes, frame count or size\n");
    return 2;
  }
  std::filesystem::create_directories(folder);
  if (workers) JobsSetWorkerLimit(workers);
  Kivo2PanCutClip clip = Kivo2PanMakeCutClip(width, height, frames);
  clip.pan.flags = 2;  // four slices, the command's default
  if (clip.first.pixels.empty() || clip.second.pixels.empty()) {
    std::fprintf(stderr, "needs plasma-workspace-wallpapers and ImageMagick\n");
    return 77;
  }
  int failures = 0;
  for (uint32_t rate : rates)
    for (uint32_t p : passes) failures += !RunRate(clip, rate, p, folder);
  return failures ? 1 : 0;
}
