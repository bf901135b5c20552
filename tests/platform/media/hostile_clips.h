// Hostile media made byte by byte for the robustness tests: H.264 streams
// whose parameter sets claim huge pictures, JPEG headers claiming huge sizes,
// damaged JPEG frames inside a Matroska file, random bytes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vp::media::testing {

inline std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Bits of one H.264 NAL unit (Exp-Golomb codes as the standard writes them).
class H264Bits {
 public:
  void U(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void Ue(std::uint32_t v) {
    std::uint32_t x = v + 1;
    int len = 0;
    for (std::uint32_t t = x; t > 1; t >>= 1) ++len;
    U(0, len);
    U(x, len + 1);
  }
  void Se(std::int32_t v) { Ue(v <= 0 ? static_cast<std::uint32_t>(-2 * v) : static_cast<std::uint32_t>(2 * v - 1)); }
  // The stop bit, then zeros to the byte boundary.
  void Trailing() {
    Bit(1);
    while (n_ % 8) Bit(0);
  }
  // With start code and emulation prevention.
  std::string Nal(std::uint8_t header) const {
    std::string out("\0\0\0\1", 4);
    out += static_cast<char>(header);
    int zeros = 0;
    for (std::uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) {
        out += '\3';
        zeros = 0;
      }
      out += static_cast<char>(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void Bit(int b) {
    if (n_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  std::vector<std::uint8_t> bytes_;
  int n_ = 0;
};

// A raw H.264 (Annex B) stream of `frames` intra pictures whose parameter set
// claims width x height (multiples of 16); the slice data is noise.
inline std::string H264Claiming(int width, int height, int frames, std::size_t sliceBytes) {
  H264Bits sps;
  sps.U(66, 8);   // baseline
  sps.U(0xC0, 8);  // constraint flags
  sps.U(51, 8);   // level 5.1
  sps.Ue(0);      // seq_parameter_set_id
  sps.Ue(0);      // log2_max_frame_num_minus4
  sps.Ue(2);      // pic_order_cnt_type
  sps.Ue(1);      // max_num_ref_frames
  sps.U(0, 1);    // gaps_in_frame_num_value_allowed_flag
  sps.Ue(static_cast<std::uint32_t>(width / 16 - 1));
  sps.Ue(static_cast<std::uint32_t>(height / 16 - 1));
  sps.U(1, 1);  // frame_mbs_only_flag
  sps.U(1, 1);  // direct_8x8_inference_flag
  sps.U(0, 1);  // frame_cropping_flag
  sps.U(0, 1);  // vui_parameters_present_flag
  sps.Trailing();
  H264Bits pps;
  pps.Ue(0);
  pps.Ue(0);
  pps.U(0, 1);  // CAVLC
  pps.U(0, 1);
  pps.Ue(0);    // one slice group
  pps.Ue(0);
  pps.Ue(0);
  pps.U(0, 1);
  pps.U(0, 2);
  pps.Se(0);
  pps.Se(0);
  pps.Se(0);
  pps.U(1, 1);  // deblocking_filter_control_present_flag
  pps.U(0, 1);
  pps.U(0, 1);
  pps.Trailing();
  std::string out = sps.Nal(0x67) + pps.Nal(0x68);
  std::mt19937 rng(7);
  for (int f = 0; f < frames; ++f) {
    H264Bits slice;
    slice.Ue(0);  // first_mb_in_slice
    slice.Ue(7);  // I slice
    slice.Ue(0);  // pic_parameter_set_id
    slice.U(0, 4);  // frame_num
    slice.Ue(static_cast<std::uint32_t>(f & 1));  // idr_pic_id
    slice.U(0, 1);  // no_output_of_prior_pics_flag
    slice.U(0, 1);  // long_term_reference_flag
    slice.Se(0);    // slice_qp_delta
    slice.Ue(1);    // deblocking off
    for (std::size_t i = 0; i < sliceBytes * 8; ++i) slice.U(rng() & 1, 1);
    slice.Trailing();
    out += slice.Nal(0x65);
  }
  return out;
}

// A JPEG whose frame header (SOF) is changed to claim width x height.
inline std::string JpegClaiming(std::string jpeg, int width, int height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    const auto m = static_cast<std::uint8_t>(jpeg[i + 1]);
    if (static_cast<std::uint8_t>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
      jpeg[i + 5] = static_cast<char>(height >> 8);
      jpeg[i + 6] = static_cast<char>(height & 0xFF);
      jpeg[i + 7] = static_cast<char>(width >> 8);
      jpeg[i + 8] = static_cast<char>(width & 0xFF);
      break;
    }
  }
  return jpeg;
}

// Every JPEG frame inside a container loses its tables and scan header: the
// bytes of each quantisation table, Huffman table, frame and scan header
// become noise (the container itself stays readable).
inline std::string DamageJpegFrames(std::string bytes) {
  std::mt19937 rng(11);
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (static_cast<std::uint8_t>(bytes[i]) != 0xFF) continue;
    const auto m = static_cast<std::uint8_t>(bytes[i + 1]);
    if (m != 0xDB && m != 0xC4 && m != 0xC0 && m != 0xDA) continue;
    const std::size_t len = (static_cast<std::uint8_t>(bytes[i + 2]) << 8) | static_cast<std::uint8_t>(bytes[i + 3]);
    for (std::size_t k = i + 2; k < i + 2 + len && k < bytes.size(); ++k) bytes[k] = static_cast<char>(rng() & 0xFF);
    i += 1 + len;
  }
  return bytes;
}

inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

}  // namespace vp::media::testing
