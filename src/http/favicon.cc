#include "http/favicon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvane::http {
namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;  // per axis, for anti-aliased edges

void PutLE16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void PutLE32(std::string& out, uint32_t v) {
  PutLE16(out, v & 0xffff);
  PutLE16(out, v >> 16);
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// Inside the tile: a square with rounded corners, 1 px inset.
bool InTile(double x, double y) {
  constexpr double lo = 1, hi = kSize - 1, r = 7;
  double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
  return x >= lo && x <= hi && y >= lo && y <= hi &&
         (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// The letter: a stem and two arms meeting near its middle.
bool InLetter(double x, double y) {
  constexpr double w = 1.9;  // half the stroke width
  return DistanceToSegment(x, y, 11, 7.5, 11, 24.5) <= w ||
         DistanceToSegment(x, y, 12, 17, 22.5, 7.5) <= w ||
         DistanceToSegment(x, y, 14.5, 14.5, 22.5, 24.5) <= w;
}

struct RGBA {
  double r, g, b, a;
};

RGBA PixelAt(int px, int py) {
  double tile = 0, letter = 0;
  for (int sy = 0; sy < kSamples; ++sy) {
    for (int sx = 0; sx < kSamples; ++sx) {
      double x = px + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
      if (InTile(x, y)) {
        tile += 1;
        if (InLetter(x, y)) letter += 1;
      }
    }
  }
  constexpr double n = kSamples * kSamples;
  if (tile == 0) return {0, 0, 0, 0};
  // 45-degree gradient from #6e7dff (top left) to #00b5e2 (bottom right).
  double t = (px + py) / (2.0 * (kSize - 1));
  RGBA bg{0x6e + (0x00 - 0x6e) * t, 0x7d + (0xb5 - 0x7d) * t, 0xff + (0xe2 - 0xff) * t, 0};
  double k = letter / tile;  // share of the covered part that is letter
  return {bg.r + (255 - bg.r) * k, bg.g + (255 - bg.g) * k, bg.b + (255 - bg.b) * k,
          255 * tile / n};
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

favicon NewFavicon() {
  constexpr uint32_t kPixelBytes = kSize * kSize * 4;
  constexpr uint32_t kMaskBytes = kSize * (kSize / 8);           // 1 bit per pixel, rows of 4 bytes
  constexpr uint32_t kDIBBytes = 40 + kPixelBytes + kMaskBytes;  // 4,264
  constexpr uint32_t kOffset = 6 + 16;
  std::string out;
  out.reserve(kOffset + kDIBBytes);
  // ICONDIR: reserved, type 1 (icon), one image.
  PutLE16(out, 0);
  PutLE16(out, 1);
  PutLE16(out, 1);
  // ICONDIRENTRY: 32x32, no palette, 1 plane, 32 bpp, size, offset.
  out += static_cast<char>(kSize);
  out += static_cast<char>(kSize);
  out += '\0';
  out += '\0';
  PutLE16(out, 1);
  PutLE16(out, 32);
  PutLE32(out, kDIBBytes);
  PutLE32(out, kOffset);
  // BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
  PutLE32(out, 40);
  PutLE32(out, kSize);
  PutLE32(out, kSize * 2);
  PutLE16(out, 1);
  PutLE16(out, 32);
  PutLE32(out, 0);  // BI_RGB
  PutLE32(out, kPixelBytes + kMaskBytes);
  PutLE32(out, 0);
  PutLE32(out, 0);
  PutLE32(out, 0);
  PutLE32(out, 0);
  // Pixels bottom-up, each as blue, green, red, alpha.
  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; ++x) {
      RGBA p = PixelAt(x, y);
      out += static_cast<char>(Byte(p.b));
      out += static_cast<char>(Byte(p.g));
      out += static_cast<char>(Byte(p.r));
      out += static_cast<char>(Byte(p.a));
    }
  }
  // The AND mask stays clear: the alpha channel decides transparency.
  out.append(kMaskBytes, '\0');
  return favicon(std::move(out));
}

Response favicon::ServeHTTP(const HttpRequest&) const {
  Response r;
  r.SetHeader("Content-Type", "image/x-icon");
  r.body = body_;
  return r;
}

}  // namespace korvane::http
