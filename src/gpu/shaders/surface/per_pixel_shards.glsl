// ---- 3D shatter (id 43): Voronoi shards flying from an impact point as tilted glass plates ----
// After distortion/per_pixel_cells.glsl: it takes the cells' nearest query. The CPU twin is
// gpu::cpu::shatter_3d (surface/per_pixel_shards.cpp), in the same order of operations.

struct Shatter3dParamsFields {
  float progress, origin_x, origin_y, shard;
  float jitter, spread, gravity, spin;
  float tilt, depth, gap, bevel;
  float specular, ambient, crack, dispersion;
  uint seed;
  float light_cos, light_sin;
};
QV_PER_PIXEL_BLOCK(Shatter3dParams, shards_p)

// A smoothstep falling from 1 at `low` to 0 at `high`; equal ends fall at once past `low`.
float shards_falloff(float high, float low, float x) {
  if (!(high > low)) return x <= low ? 1.0 : 0.0;
  precise float t = clamp((high - x) / (high - low), 0.0, 1.0);
  precise float r = t * t * (3.0 - 2.0 * t);
  return r;
}

struct ShardState {
  vec2 feature, offset, tilt_normal;
  float angle, z, scale;
};

ShardState shard_state(ivec2 cell, float e) {
  const uint seed = shards_p.seed;
  const float rx = tess_hash01(cell, seed ^ 0x1f123bb5u), ry = tess_hash01(cell, seed ^ 0x6d2b79f5u),
              rz = tess_hash01(cell, seed ^ 0x94d049bbu), ra = tess_hash01(cell, seed ^ 0xc2b2ae35u),
              rs = tess_hash01(cell, seed ^ 0x27d4eb2fu);
  const float prog = shards_p.progress;
  ShardState st;
  st.feature = tess_feature_point(cell, seed, shards_p.jitter, shards_p.shard);
  const vec2 random_dir = vec2(cos(kDistTwoPi * rx), sin(kDistTwoPi * rx));
  precise vec2 from_origin = st.feature - vec2(shards_p.origin_x, shards_p.origin_y);
  precise float distance = sqrt(from_origin.x * from_origin.x + from_origin.y * from_origin.y);
  vec2 dir = distance > 0.0001 ? from_origin / distance : random_dir;
  precise vec2 scattered = dir + vec2(-dir.y, dir.x) * ((ry - 0.5) * 0.42) + random_dir * 0.16;
  scattered = normalize(scattered);
  precise float half_diagonal = max(0.5 * sqrt(float(p.width) * float(p.width) + float(p.height) * float(p.height)), 1.0);
  precise float travel = shards_p.spread * e * (0.35 + 0.92 * rz + 0.38 * clamp(distance / half_diagonal, 0.0, 1.0));
  precise float fall = shards_p.gravity * prog * prog * (0.45 + 0.75 * ry);
  precise vec2 offset = scattered * travel + vec2(0.0, fall);
  st.offset = offset;
  st.angle = (ra - 0.5) * 2.0 * shards_p.spin * e;
  st.z = (rs - 0.5) * 2.0 * shards_p.depth * e;
  st.scale = clamp(1.0 + 0.28 * st.z - 0.08 * shards_p.depth * e, 0.45, 1.35);
  const float turn = (0.73 * rx + 0.27 * ry) * kDistTwoPi;
  precise vec2 tilt_normal = vec2(cos(turn), sin(turn)) * ((0.24 + 0.92 * rz) * shards_p.tilt * prog);
  st.tilt_normal = tilt_normal;
  return st;
}

vec4 shatter_3d(vec4 c, uint x, uint y) {
  const float prog = clamp(shards_p.progress, 0.0, 1.0);
  if (!(prog > 0.0001)) return c;
  precise float e = prog * prog * (3.0 - 2.0 * prog);
  const float s = shards_p.shard, gap = shards_p.gap * prog, bevel = shards_p.bevel * (0.25 + 0.75 * prog);
  const vec2 q = vec2(float(x) + 0.5, float(y) + 0.5), origin = vec2(shards_p.origin_x, shards_p.origin_y);
  precise vec2 to_q = q - origin;
  precise float to_q_len = sqrt(to_q.x * to_q.x + to_q.y * to_q.y);
  vec2 away = to_q_len > 0.0001 ? to_q / to_q_len : vec2(1.0, 0.0);
  precise vec2 guess = q - away * (shards_p.spread * e) - vec2(0.0, 0.7 * shards_p.gravity * prog * prog);
  ivec2 home = ivec2(floor(guess / s));
  bool found = false;
  float best_score = -3.0e38;
  vec4 best = vec4(0.0);
  vec3 light = normalize(vec3(shards_p.light_cos, shards_p.light_sin, 0.74));
  vec3 halfway = normalize(light + vec3(0.0, 0.0, 1.0));
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      ivec2 cell = home + ivec2(dx, dy);
      ShardState st = shard_state(cell, e);
      precise vec2 moved = q - st.feature - st.offset;
      float ca = cos(st.angle), sa = sin(st.angle);
      precise vec2 local = vec2(ca * moved.x + sa * moved.y, -sa * moved.x + ca * moved.y) / st.scale;
      precise vec2 source = st.feature + local;
      if (!(local.x * local.x + local.y * local.y <= 2.0 * s * s)) continue;
      TessNearest n = tess_nearest(source, shards_p.seed, shards_p.jitter, s);
      if (n.first != cell) continue;
      precise float edge = max((n.second_distance - n.first_distance) / 2.0, 0.0) * st.scale;
      if (edge < gap) continue;
      float edge_alpha = shards_falloff(gap + bevel, gap, edge);
      float ridge = 1.0 - clamp(abs(edge - (gap + 0.34 * bevel)) / max(0.34 * bevel, 0.5), 0.0, 1.0);
      precise vec2 towards = n.second_point - n.first_point;
      precise float towards_len = sqrt(towards.x * towards.x + towards.y * towards.y);
      vec2 edge_normal = towards_len > 0.000001 ? towards / towards_len : vec2(0.0);
      precise vec2 nxy = st.tilt_normal + edge_normal * (edge_alpha * 0.85);
      precise vec2 at = source - vec2(0.5) + nxy * ((0.55 * bevel + 0.35 * gap) * prog);
      vec4 base = tess_sample_bilinear(at.x, at.y);
      precise float nxy_len = sqrt(nxy.x * nxy.x + nxy.y * nxy.y);
      if (shards_p.dispersion > 0.0 && nxy_len > 0.000001) {
        precise vec2 split = nxy / nxy_len * (shards_p.dispersion * prog);
        precise vec2 red_at = at + split, blue_at = at - split;
        base.r = tess_sample_bilinear(red_at.x, red_at.y).r;
        base.b = tess_sample_bilinear(blue_at.x, blue_at.y).b;
      }
      vec3 nrm = normalize(vec3(nxy, 1.0));
      const float ambient = shards_p.ambient;
      precise float shade = clamp(ambient + max(dot(nrm, light), 0.0) * (1.0 - ambient) * 1.18, 0.34, 1.36);
      precise float spec = pow(max(dot(nrm, halfway), 0.0), 34.0 + 18.0 * st.scale) * shards_p.specular * (0.26 + 0.74 * prog);
      precise float glint = ridge * ridge * max(dot(normalize(vec3(edge_normal, 0.36)), light), 0.0) * shards_p.specular *
                            (0.4 + 0.8 * prog);
      precise float crack = shards_falloff(gap + 1.7 * bevel + 1.0, gap, edge) * shards_p.crack * prog;
      precise vec3 lit = base.rgb * shade + (spec + glint) * 255.0;
      lit = clamp(lit + (lit * 0.22 - lit) * crack, 0.0, 255.0);
      precise float score = st.z + 0.015 * edge_alpha;
      if (!found || score > best_score) {
        found = true;
        best_score = score;
        best = vec4(lit, base.a);
      }
    }
  if (found) return best;
  precise float dark = clamp(prog * (0.72 + 0.2 * shards_p.crack), 0.0, 0.92);
  precise vec3 o = c.rgb + (vec3(4.0, 5.0, 7.0) - c.rgb) * dark;
  return vec4(o, c.a);
}
