#include "render/temporal_context.hpp"

namespace qv {

std::string temporal_site_key(std::string_view item_id) { return "effect:" + std::string(item_id); }

std::span<const TemporalFrame> temporal_site_history(const TemporalRenderContext* ctx, std::string_view item_id) {
  if (!ctx) return {};
  auto it = ctx->history.find(temporal_site_key(item_id));
  if (it == ctx->history.end()) return {};
  return it->second;
}

Status<> record_temporal_site_capture(const TemporalRenderContext& ctx, std::string_view item_id, TemporalFrame frame) {
  auto captures = ctx.captures.lock();
  if (!captures.ok()) return Err{captures.error()};
  (**captures)[temporal_site_key(item_id)] = std::move(frame);
  return ok_unit;
}

Result<TemporalCaptures> take_temporal_captures(const TemporalRenderContext& ctx) {
  auto captures = ctx.captures.lock();
  if (!captures.ok()) return Err{captures.error()};
  return std::exchange(**captures, {});
}

}  // namespace qv
