// The procedural texture: the expression compiler's answers, and the GPU evaluator and native
// patterns against this test's own interpreter of the same bytecode and its own pattern rules.
#include "effects/generative/procedural_texture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../cpu_effect_call.hpp"
#include "effects/generative/procedural_expression.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Kernel tests need the pipeline registry as well as the device, so both must be ready before such
// a test runs.
bool has_gpu() { return gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok(); }

// Folds success and failure into one string so that a table row can expect either. The label is
// the channel letter that appears in the messages.
std::string compile_error(std::string_view text, std::string_view label = "R") {
  auto ops = compile_procedural_expression(text, label);
  return ops.ok() ? "(compiled)" : ops.error();
}

// Wraps the inner text in the given number of parentheses to probe the depth limit.
std::string nested(int levels, std::string_view inner) {
  return std::string(levels, '(') + std::string(inner) + std::string(levels, ')');
}

TEST(ProceduralExpression, AnswersTheFirstFaultWithItsText) {
  const std::string p = "Procedural Texture: R expression failed to parse \u2014 ";
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {" \t\u00a0", "Procedural Texture: R expression is empty"},
      {"2e", p + "unexpected `e` at byte 1"},
      {".", p + "expected number at byte 0"},
      {"sin(x", p + "expected `,` or `)` at byte 5"},
      {"(x", p + "expected `)` at byte 2"},
      {"x +", p + "unexpected end of expression at byte 3"},
      {"x y", p + "unexpected `y` at byte 2"},
      {"x $", p + "unexpected `$` at byte 2"},
      {"x \u00e9", p + "unexpected `\u00e9` at byte 2"},
      {"x \v1", p + "unexpected `\v` at byte 2"},  // a vertical tab is white space only at the ends
      {"f()", "Procedural Texture: R expression has function `f` with 0 args (1/2/3 supported)"},
      {"mix(1,2,3,4)", "Procedural Texture: R expression has function `mix` with 4 args (1/2/3 supported)"},
      {"min(x)", "Procedural Texture: R expression references unknown 1-arg function `min`"},
      {"sin(x, y)", "Procedural Texture: R expression references unknown 2-arg function `sin`"},
      {"lerp(x, y, 1)", "Procedural Texture: R expression references unknown 3-arg function `lerp`"},
      {"a", "Procedural Texture: R expression references unknown variable `a`"},
      {"X", "Procedural Texture: R expression references unknown variable `X`"},
      {nested(63, "1"), "(compiled)"},
      {nested(64, "1"),
       "Procedural Texture: R expression nesting depth exceeds 64; simplify nested parentheses/functions"},
      {std::string(4097, '1'), "Procedural Texture: R expression is 4097 bytes; max is 4096"},
      {"  " + std::string(4096, '1') + "  ", "(compiled)"},
  };
  for (const Case& c : cases) EXPECT_EQ(compile_error(c.text), c.expected) << c.text.substr(0, 40);
  EXPECT_EQ(compile_error("", "A"), "Procedural Texture: A expression is empty");
}

TEST(ProceduralExpression, BoundsOpsAndStack) {
  // n terms of a sum: 2n - 1 ops.
  std::string sum = "x";
  for (int i = 1; i < 64; ++i) sum += "+x";
  EXPECT_EQ(compile_error(sum), "(compiled)");
  // The 64 terms make 127 ops; one more number and its multiplication make 129.
  EXPECT_EQ(compile_error(sum + "*1"), "Procedural Texture: R expression compiles to 129 ops; max is 128");
  // Each unary minus is a level of nesting.
  std::string negations = "x";
  for (int i = 0; i < 63; ++i) negations = "-" + negations;
  EXPECT_EQ(compile_error(negations), "(compiled)");
  EXPECT_EQ(compile_error("-" + negations),
            "Procedural Texture: R expression nesting depth exceeds 64; simplify "
            "nested parentheses/functions");
  // Right-associative powers stack one value a level: 65 values at once.
  std::string tower = "1";
  // Its 65 numbers and 64 powers would also exceed the op limit, so the expected text shows that
  // depth is reported first.
  for (int i = 0; i < 64; ++i) tower += "^1";
  EXPECT_EQ(compile_error(tower),
            "Procedural Texture: R expression nesting depth exceeds 64; simplify nested "
            "parentheses/functions");
  std::string deep = "1";
  // These are 127 ops, within the op limit, and 63 plain parentheses compile. With a pending sum
  // at each level the same depth is too much.
  for (int i = 0; i < 63; ++i) deep = "1+(" + deep + ")";
  EXPECT_EQ(compile_error(deep),
            "Procedural Texture: R expression nesting depth exceeds 64; simplify nested "
            "parentheses/functions");
}

// Each op is a kind, an argument and a value. Kind 0 pushes a number, 1 a variable, 2 to 7 are the
// binary operators, 8 negates, and 9, 10 and 11 call functions of one, two and three arguments.
// The interpreter below relies on the same numbers.
TEST(ProceduralExpression, CompilesToTheBytecode) {
  using Op = ProceduralExprOp;
  // The minus is applied before the power, so this is (-x)^2.
  EXPECT_EQ(*compile_procedural_expression("-x^2", "R"), (std::vector<Op>{{1, 0}, {8}, {0, 0, 2}, {7}}));
  // Powers group from the right: 3^2 is worked out first, and 2^9 is 512.
  EXPECT_EQ(*compile_procedural_expression("2^3^2", "R"), (std::vector<Op>{{0, 0, 2}, {0, 0, 3}, {0, 0, 2}, {7}, {7}}));
  EXPECT_EQ(*compile_procedural_expression("1-2-3", "R"), (std::vector<Op>{{0, 0, 1}, {0, 0, 2}, {3}, {0, 0, 3}, {3}}));
  // A leading plus leaves no op, and * and % share one precedence level from left to right: (2000
  // * 0.05) % 5.
  EXPECT_EQ(*compile_procedural_expression("+2e3 * .5E-1 % 5.", "R"),
            (std::vector<Op>{{0, 0, 2000}, {0, 0, 0.05}, {4}, {0, 0, 5}, {6}}));
  // Variables are numbered in the order of the array built in render: alpha is 7, seed 11, tau 13
  // and e 14.
  EXPECT_EQ(
      *compile_procedural_expression("smoothstep(0, 1, alpha) + signum(tau) - atan2(e, seed)", "R"),
      (std::vector<Op>{{0, 0, 0}, {0, 0, 1}, {1, 7}, {11, 2}, {1, 13}, {9, 21}, {2}, {1, 14}, {1, 11}, {10, 1}, {3}}));
}

// This test's own interpreter of the bytecode, and the native patterns, per pixel.
namespace ref {

// Channels as floats, nominally 0 to 1; expressions may leave that range until byte() packs them.
struct Pixel {
  float r, g, b, a;
};

// Relies on unsigned arithmetic wrapping at 32 bits; signed integers would overflow here.
std::uint32_t mix32(std::uint32_t h) {
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  return h ^ (h >> 16);
}
// The last input keeps the two noises apart: noise_at passes 0 and perlin_at passes 1, so they
// draw different values for the same cell and seed.
std::uint32_t hash4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return mix32(a * 0x27d4eb2du + b * 0x165667b1u + c * 0x9e3779b9u + d * 0x85ebca6bu);
}
// Goes through a signed integer because converting a negative float straight to unsigned is
// undefined. A coordinate of -0.5 lies in cell -1, which becomes 4294967295.
std::uint32_t lattice(float v) { return std::uint32_t(std::int32_t(std::floor(v))); }
// White noise, constant within cells of 1/65536. The largest hashes round up to 2^32 as floats, so
// the result can be exactly 1.
float noise_at(float x, float y, std::uint32_t seed) {
  return float(hash4(lattice(x * 65536), lattice(y * 65536), seed, 0)) / 4294967296.0f;
}
float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
// Blends the dot products of four corner gradients with the offsets from those corners. The
// division by s stretches the peak of about 0.707 to 1, and the final step maps -1..1 to 0..1. On
// a lattice point the offset is zero, so the result there is 0.5.
float perlin_at(float x, float y, std::uint32_t seed) {
  const float s = 0.7071067811865476f;
  const float g[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {s, s}, {-s, s}, {s, -s}, {-s, -s}};
  const float fx = std::floor(x), fy = std::floor(y), dx = x - fx, dy = y - fy;
  auto corner = [&](int i, int j) {
    // The low three bits of the hash pick one of the eight unit gradients. Corner steps are added
    // after the conversion to unsigned, so they wrap cleanly from cell -1 to 0.
    const auto& v = g[hash4(lattice(fx) + i, lattice(fy) + j, seed, 1) & 7];
    return v[0] * (dx - float(i)) + v[1] * (dy - float(j));
  };
  const float u = fade(dx), v = fade(dy);
  const float top = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * u;
  const float bottom = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * u;
  return ((top + (bottom - top) * v) / s + 1) * 0.5f;
}
// Dividing by something close to zero gives 0 rather than infinity, so "1 / 0" is 0.
float div0(float a, float b) { return std::abs(b) < 1e-12f ? 0 : a / b; }

// Takes the operands of one op off the stack and returns its result without pushing it; eval does
// the pushing.
float apply(const ProceduralExprOp& op, std::vector<float>& stack, const std::array<float, 15>& vars,
            std::uint32_t seed) {
  // An empty stack yields 0 instead of undefined behaviour.
  auto pop = [&] {
    if (stack.empty()) return 0.0f;
    const float v = stack.back();
    stack.pop_back();
    return v;
  };
  switch (op.kind) {
    case 0:
      return float(op.value);
    case 1:
      return vars[op.arg];
    case 8:
      return -pop();
    case 9: {
      const float x = pop();
      switch (op.arg) {
        case 0:
          return std::sin(x);
        case 1:
          return std::cos(x);
        case 2:
          return std::tan(x);
        case 3:
          return std::asin(x);
        case 4:
          return std::acos(x);
        case 5:
          return std::atan(x);
        case 6:
          return (std::exp(x) - std::exp(-x)) / 2;
        case 7:
          return (std::exp(x) + std::exp(-x)) / 2;
        case 8:
          return div0((std::exp(x) - std::exp(-x)) / 2, (std::exp(x) + std::exp(-x)) / 2);
        case 9:
          return std::log(x + std::sqrt(x * x + 1));
        case 10: {
          // Inputs below 1 are treated as 1, where the inverse hyperbolic cosine is 0, so
          // acosh(0.5) gives 0 and not NaN.
          const float c = std::max(x, 1.0f);
          return std::log(c + std::sqrt(std::max(c * c - 1, 0.0f)));
        }
        case 11: {
          // Held just inside -1 and 1, where the logarithm would otherwise become infinite.
          const float c = std::clamp(x, -0.999999f, 0.999999f);
          return 0.5f * std::log((1 + c) / (1 - c));
        }
        case 12:
          return std::sqrt(x);
        case 13:
          return std::exp(x);
        case 14:
          return std::log(x);
        case 15:
          return std::log(x) / std::log(10.0f);
        case 16:
          return std::log2(x);
        case 17:
          return std::abs(x);
        case 18:
          return std::floor(x);
        case 19:
          return std::ceil(x);
        case 20:
          return std::nearbyint(x);  // half to even
        default:
          // The two comparisons give -1, 0 or 1; zero and NaN both give 0.
          return float((x > 0) - (x < 0));
      }
    }
    case 11: {
      // Arguments come off in reverse, so c is the last one written. The declarators run from left
      // to right, and reordering them would swap the arguments.
      const float c = pop(), b = pop(), a = pop();
      // The upper bound is applied last, so it wins if the bounds are crossed: clamp(5, 4, 2) is
      // 2.
      if (op.arg == 0) return std::min(std::max(a, b), c);
      if (op.arg == 1) return a + (b - a) * c;
      // Equal edges would divide by zero, so smoothstep becomes a hard step: smoothstep(1, 1, 0.5)
      // is 0.
      if (std::abs(b - a) < 1e-12f) return c < a ? 0.0f : 1.0f;
      const float t = std::clamp((c - a) / (b - a), 0.0f, 1.0f);
      return t * t * (3 - 2 * t);
    }
    default: {
      const float b = pop(), a = pop();
      if (op.kind == 2) return a + b;
      if (op.kind == 3) return a - b;
      if (op.kind == 4) return a * b;
      if (op.kind == 5) return div0(a, b);
      // The remainder takes the sign of the first operand: 7 % -3 truncates the quotient to -2 and
      // leaves 1.
      if (op.kind == 6) return std::abs(b) < 1e-12f ? 0 : a - b * std::trunc(a / b);
      // The shader's pow: exp2(b log2 a), no number for a negative base.
      if (op.kind == 7) return std::exp2(b * std::log2(a));
      switch (op.arg) {
        case 0:
          return std::exp2(b * std::log2(a));
        case 1:
          return std::atan2(a, b);
        case 2:
          // Unlike the % operator this floors the quotient, so the result follows the sign of b:
          // mod(-1, 3) is 2.
          return std::abs(b) < 1e-12f ? 0 : a - b * std::floor(a / b);
        case 3:
          return std::min(a, b);
        case 4:
          return std::max(a, b);
        case 5:
          // The edge is the first argument, and a value equal to it already counts as 1.
          return b < a ? 0.0f : 1.0f;
        case 6:
          return perlin_at(a, b, seed);
        default:
          return noise_at(a, b, seed);
      }
    }
  }
}

// Runs one channel's program and answers with the top of the stack.
float eval(const std::vector<ProceduralExprOp>& ops, const std::array<float, 15>& vars, std::uint32_t seed) {
  std::vector<float> stack;
  for (const ProceduralExprOp& op : ops) {
    const float v = apply(op, stack, vars, seed);
    // A result that finds 64 values already stacked is dropped rather than growing the stack.
    if (stack.size() < 64) stack.push_back(v);
  }
  return stack.empty() ? 0 : stack.back();
}

// The weights add up to 1, so a grey pixel keeps its level.
float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Works out one pixel of a built-in pattern from the resolved kernel parameters. Apart from the
// threshold pattern, which reads the source colour, the patterns depend on position alone.
Pixel native(const gpu::ProceduralTextureParams& k, float x, float y, Pixel src) {
  // Phase counts whole turns and is converted to radians here.
  const float ph = k.phase * 6.283185307179586f, s = k.scale;
  // The channels are a third of a turn apart, which produces the colour fringes.
  const float o[3] = {0, 2.094395f, 4.18879f};
  // Scales contrast around mid-grey: an amount of 0 gives 0.5 everywhere, and 0.7 turns 1 into
  // 0.85.
  auto f = [&](float v) { return 0.5f + (v - 0.5f) * k.amount; };
  auto dist = [&](float cx, float cy) { return std::hypot(x - cx, y - cy); };
  float c[3];
  switch (k.kernel_id) {
    case 1: {
      // Each row holds two wave centres, x and y of the first and then of the second, for one
      // channel. Their sines add up to -2..2, which the factor 0.25 and the offset 0.5 bring to
      // 0..1.
      const float src_pts[3][4] = {
          {0.32f, 0.48f, 0.68f, 0.52f}, {0.35f, 0.36f, 0.62f, 0.64f}, {0.28f, 0.62f, 0.72f, 0.38f}};
      const float freq[3] = {72, 68, 76};
      for (int i = 0; i < 3; ++i)
        c[i] = f((std::sin(dist(src_pts[i][0], src_pts[i][1]) * s * freq[i] + ph + o[i]) +
                  std::sin(dist(src_pts[i][2], src_pts[i][3]) * s * freq[i] - ph - o[i])) *
                     0.25f +
                 0.5f);
      break;
    }
    case 2:
      c[0] = f(std::sin(x * s * 48 + ph) * std::sin(y * s * 50 - ph) * 0.5f + 0.5f);
      c[1] = f(std::sin(x * s * 44 - ph) * std::sin(y * s * 46 + ph) * 0.5f + 0.5f);
      c[2] = f(std::sin((x + y) * s * 34 + ph) * std::sin((x - y) * s * 36 - ph) * 0.5f + 0.5f);
      break;
    case 3:
    case 7: {
      const float dx = x - 0.5f, dy = y - 0.5f;
      // Rings use distance alone, and the swirl adds six times the angle. The factor must stay
      // whole: where atan2 jumps by a full turn the sine moves by six whole periods, so no seam
      // shows.
      const float base = k.kernel_id == 3 ? dist(0.5f, 0.5f) * s * 52 - ph
                                          : std::atan2(dy, dx) * 6 + std::sqrt(dx * dx + dy * dy) * s * 42 - ph;
      for (int i = 0; i < 3; ++i) c[i] = f(std::sin(base + o[i]) * 0.5f + 0.5f);
      break;
    }
    case 4: {
      // Phase swings the threshold by up to 0.25 around the amount, held to 0.05..0.95. The pixel
      // is compared by its plain mean, and the early return skips the grey step because the result
      // is already black or white.
      const float t = std::clamp(k.amount + std::sin(ph) * 0.25f, 0.05f, 0.95f);
      const float v = (src.r + src.g + src.b) / 3 < t ? 0.0f : 1.0f;
      return {v, v, v, 1};
    }
    case 5:
      for (int i = 0; i < 3; ++i)
        c[i] = f(
            perlin_at(x * s * 5 + std::cos(ph + o[i]) * k.amount, y * s * 5 + std::sin(ph + o[i]) * k.amount, k.seed));
      break;
    default:
      for (int i = 0; i < 3; ++i) {
        // Bars repeat with the fractional part of b, dark for the share given by amount, so an
        // amount of 0 leaves no dark bars. The small shift per channel colours their borders.
        const float b = y * s * 96 + k.phase + 0.015f * float(i);
        c[i] = b - std::floor(b) < k.amount ? 0.0f : 1.0f;
      }
  }
  if (k.output_mode != 1) c[0] = c[1] = c[2] = luma(c[0], c[1], c[2]);
  return {c[0], c[1], c[2], 1};
}

std::uint8_t byte(float v) {
  // Comes before the clamp, which would turn positive infinity into 255 instead of 0.
  if (!std::isfinite(v)) v = 0;
  // Adding 0.5 before the cut rounds to nearest: 0.5 becomes 128 and 0.2 becomes 51.
  return std::uint8_t(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f);
}

// Paints the expected picture on the CPU. It shares the parameter resolution and the expression
// compiler with the effect, so those have tests of their own, and what is compared here is the
// evaluation.
Bytes render(const ProceduralTextureParameters& p, const Bytes& src, std::uint32_t w, std::uint32_t h) {
  const gpu::ProceduralTextureParams k = procedural_texture_params(p, w, h);
  std::vector<std::vector<ProceduralExprOp>> programs;
  // Built-in patterns get empty programs, since their expressions are ignored and need not
  // compile. The label R is used for all four because it matters only in error texts.
  for (const std::string* text : {&p.exprR, &p.exprG, &p.exprB, &p.exprA})
    programs.push_back(k.kernel_id ? std::vector<ProceduralExprOp>{}
                                   : compile_procedural_expression(*text, "R").value());
  Bytes out(src.size());
  for (std::uint32_t py = 0; py < h; ++py)
    for (std::uint32_t px = 0; px < w; ++px) {
      const std::size_t i = (std::size_t(py) * w + px) * 4;
      const Pixel s{src[i] / 255.0f, src[i + 1] / 255.0f, src[i + 2] / 255.0f, src[i + 3] / 255.0f};
      // Samples at pixel centres: with a width of 33 the first x is 0.5 / 33, about 0.015.
      const float x = (float(px) + 0.5f) / float(w), y = (float(py) + 0.5f) / float(h);
      Pixel c;
      if (k.kernel_id) {
        c = native(k, x, y, s);
      } else {
        // The order is fixed by the compiler's variable numbers; moving an entry makes programs
        // read the wrong variable.
        const std::array<float, 15> vars{x,
                                         y,
                                         float(w),
                                         float(h),
                                         s.r,
                                         s.g,
                                         s.b,
                                         s.a,
                                         k.scale,
                                         k.phase,
                                         k.amount,
                                         float(k.seed),
                                         3.141592653589793f,
                                         6.283185307179586f,
                                         2.718281828459045f};
        c.r = eval(programs[0], vars, k.seed);
        // Mode 2 means that red, green and blue share one program, so red's result is reused.
        c.g = k.output_mode == 2 ? c.r : eval(programs[1], vars, k.seed);
        c.b = k.output_mode == 2 ? c.r : eval(programs[2], vars, k.seed);
        c.a = eval(programs[3], vars, k.seed);
        // Mode 0 turns three separate results into grey. Alpha comes from its own program and is
        // left as it is.
        if (k.output_mode == 0) c.r = c.g = c.b = luma(c.r, c.g, c.b);
      }
      out[i] = byte(c.r), out[i + 1] = byte(c.g), out[i + 2] = byte(c.b), out[i + 3] = byte(c.a);
    }
  return out;
}

}  // namespace ref

// Parses JSON text into a parameter record; the texts passed in are expected to be valid.
ProceduralTextureParameters record(std::string_view text) {
  return std::move(procedural_texture_parameters_from_value(json::parse(text).value())).value();
}

Bytes random_image(std::uint32_t w, std::uint32_t h) {
  // A fixed seed gives the same bytes on each run, since the standard defines this generator's
  // output.
  std::mt19937 rng(5);
  Bytes px(std::size_t(w) * h * 4);
  for (auto& b : px) b = std::uint8_t(rng());
  for (std::size_t i = 3; i < px.size(); i += 16) px[i] = 0;  // alpha 0 under colour
  return px;
}

// Quotes the text for JSON and escapes quotes and tabs, which is enough for the expressions in
// these tests.
std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\\\"") : c == '\t' ? std::string("\\t") : std::string(1, c);
  return out + "\"";
}

// Runs seven presets and eleven expression sets, each in grey and in colour, through the
// dispatcher and compares them with ref::render. The presets ask for an alpha of "0", which must
// have no effect because built-in patterns are opaque.
TEST(ProceduralTextureKernel, MatchesTheInterpreterForEveryPattern) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU device";
  const std::uint32_t w = 33, h = 31;
  const Bytes src = random_image(w, h);
  std::vector<std::string> cases;
  for (const char* preset :
       {"interference", "moire", "radialRings", "lumaThreshold", "noiseWarp", "scanlines", "polarSwirl"})
    for (const char* mode : {"monochrome", "color"})
      cases.push_back(std::string(R"({"mode":"procedural","preset":")") + preset + R"(","proceduralColorMode":")" +
                      mode + R"(","scale":1.3,"phase":1.2,"amount":0.7,"seed":12,"exprA":"0"})");
  const char* const programs[][4] = {
      {"x", "y", "r * g + b", "alpha"},
      {"sin(x * tau * scale) * 0.5 + 0.5", "cos(y * pi + phase) ^ 2", "tan(x) / 2", "1"},
      {"asin(x) + acos(y) / 4", "atan(x - y) + sinh(y)", "cosh(x) - tanh(y * 3)", "asinh(x) + acosh(y + 1)"},
      {"atanh(x - 0.5) + 0.5", "sqrt(x) * exp(-y)", "ln(x + 1) + log10(y + 1) + log2(x + y + 0.1) / 4", "abs(x - y)"},
      {"floor(x * 4) / 4", "ceil(y * 5) / 5", "round(x * 6) / 6", "sign(x - 0.5) * 0.5 + 0.5"},
      {"pow(x, 2) + atan2(y, x) / 4", "mod(x * 7, 0.3) + min(x, y)", "max(x, y) * step(0.5, x)", "noise(x, y)"},
      {"perlin(x * 9, y * 9)", "clamp(x * 2 - 0.5, 0, 1)", "mix(r, g, x)",
       "smoothstep(0.2, 0.8, y) + smoothstep(1, 1, x)"},
      {"7 % -3 / 2 + x % 0.1", "1 / 0 + w / 64 - h / 64 + seed / 100", "-x^2 + 1", "amount"},
      {"r", "r", "r", "1"},      // one program for all three
      {" r ", "r", "r\t", "1"},  // trimmed alike
      {"r", "g", "b", "alpha"},  // grey of three programs
  };
  for (const auto& set : programs)
    for (const char* mode : {"monochrome", "color"}) {
      std::string text = std::string(R"({"mode":"procedural","proceduralColorMode":")") + mode +
                         R"(","scale":2.5,"phase":-0.3,"amount":0.4,"seed":99)";
      const char* keys[] = {"exprR", "exprG", "exprB", "exprA"};
      for (int c = 0; c < 4; ++c) text += std::string(",\"") + keys[c] + "\":" + json_text(set[c]);
      cases.push_back(text + "}");
    }
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto got = qv::testing::run_cpu_effect("generative", text, src, w, h);
    ASSERT_TRUE(got.ok()) << got.error();
    const Bytes want = ref::render(record(text), src, w, h);
    std::size_t far = 0;
    // A difference of one level counts as equal. Hard steps such as floor can flip on a tiny
    // rounding difference, so 1% of the 4092 bytes, 40 of them, may be further off.
    for (std::size_t i = 0; i < want.size(); ++i) far += std::abs(int((*got)[i]) - int(want[i])) > 1;
    EXPECT_LE(double(far) / double(want.size()), 0.01) << far << " bytes more than a step apart";
  }
}

TEST(ProceduralTextureKernel, EvaluatesTheWrittenExamples) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU device";
  const Bytes src = random_image(2, 2);
  // Answers zeros after a failed run. EXPECT is used because ASSERT needs a function without a
  // return value.
  auto first_pixel = [&](std::string_view exprs) {
    auto out = qv::testing::run_cpu_effect(
        "generative", std::string(R"({"mode":"procedural",)") + std::string(exprs) + "}", src, 2, 2);
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? std::array{(*out)[0], (*out)[1], (*out)[2], (*out)[3]} : std::array<std::uint8_t, 4>{};
  };
  using B = std::array<std::uint8_t, 4>;
  // 512 / 1024 is 0.5 and packs to 128, 7 % -3 is 1, mod(-1, 3) / 4 is again 0.5, and 1/0 is 0.
  EXPECT_EQ(first_pixel(R"("proceduralColorMode":"color","exprR":"2^3^2 / 1024","exprG":"7 % -3",)"
                        R"("exprB":"mod(-1, 3) / 4","exprA":"1/0")"),
            (B{128, 255, 128, 0}));
  // Grey from one program (monochrome, identical texts) and from three (colour).
  EXPECT_EQ(first_pixel(R"("exprR":"0.2","exprG":"0.2","exprB":"0.2","exprA":"1")"), (B{51, 51, 51, 255}));
  EXPECT_EQ(first_pixel(R"("proceduralColorMode":"color","exprR":"0.2","exprG":"0.2","exprB":"0.2","exprA":"1")"),
            (B{51, 51, 51, 255}));
  // NaN and infinities become 0 before packing.
  EXPECT_EQ(first_pixel(R"j("proceduralColorMode":"color","exprR":"sqrt(-1)","exprG":"exp(1000)",)j"
                        R"j("exprB":"-exp(1000)","exprA":"ln(0) + 2")j"),
            (B{0, 0, 0, 0}));
  // A native preset ignores the expressions, even faulty ones, and is opaque.
  EXPECT_EQ(first_pixel(R"("preset":"scanlines","amount":0,"exprA":"")")[3], 255);
  auto luma = qv::testing::run_cpu_effect(
      "generative", R"({"mode":"procedural","preset":"lumaThreshold","proceduralColorMode":"color"})", src, 2, 2);
  ASSERT_TRUE(luma.ok());
  // Even in colour mode the threshold pattern gives pure black or white with matching channels.
  for (std::size_t i = 0; i < luma->size(); i += 4) {
    EXPECT_TRUE((*luma)[i] == 0 || (*luma)[i] == 255);
    EXPECT_EQ((*luma)[i], (*luma)[i + 2]);
  }
}

TEST(ProceduralTextureKernel, ACompileFaultAnswersThroughTheDispatcher) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU device";
  // Both B and A are faulty, and the error must name B; the next call shows that the blank A is an
  // error by itself.
  auto out = qv::testing::run_cpu_effect("generative", R"({"mode":"procedural","exprB":"x y","exprA":" "})",
                                         Bytes(16, 0), 2, 2);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Procedural Texture: B expression failed to parse \u2014 unexpected `y` at byte 2");
  out = qv::testing::run_cpu_effect("generative", R"({"mode":"procedural","exprA":" "})", Bytes(16, 0), 2, 2);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Procedural Texture: A expression is empty");
  out = qv::testing::run_cpu_effect("generative", R"({"mode":"procedural","scale":"big"})", Bytes(16, 0), 2, 2);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().starts_with("Invalid procedural texture parameters: ")) << out.error();
}

// Preset names are case-sensitive, and an unknown one falls back to kernel 0, the expressions.
// Colour gives output mode 1. Grey gives mode 2 if the three texts match after trimming and mode 0
// otherwise.
TEST(ProceduralTextureParams, ChoosesKernelModeAndPhase) {
  EXPECT_EQ(procedural_texture_params(record(R"({"preset":"polarSwirl"})"), 4, 4).kernel_id, 7u);
  EXPECT_EQ(procedural_texture_params(record(R"({"preset":"PolarSwirl"})"), 4, 4).kernel_id, 0u);
  EXPECT_EQ(procedural_texture_params(record(R"({"preset":"moire"})"), 4, 4).output_mode, 0u);
  EXPECT_EQ(procedural_texture_params(record(R"({"preset":"moire","proceduralColorMode":"color"})"), 4, 4).output_mode,
            1u);
  EXPECT_EQ(procedural_texture_params(record(R"({"exprR":"x","exprG":" x","exprB":"x\n"})"), 4, 4).output_mode, 2u);
  EXPECT_EQ(procedural_texture_params(record(R"({"exprR":"x","exprG":"y","exprB":"x"})"), 4, 4).output_mode, 0u);
  // Phase keeps its fractional part measured from the floor: -1.25 lies 0.75 above -2, and a whole
  // 3 becomes 0.
  EXPECT_FLOAT_EQ(procedural_texture_params(record(R"({"phase":-1.25})"), 4, 4).phase, 0.75f);
  EXPECT_FLOAT_EQ(procedural_texture_params(record(R"({"phase":3})"), 4, 4).phase, 0);
}

}  // namespace
}  // namespace qv::effects
