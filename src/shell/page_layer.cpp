// The layer that holds a clear page above the native canvas, and the cairo copies of textures
// both of them paint. GTK's cairo renderer (ours without a render node) converts a texture into a
// cairo surface, pixel by pixel through floats, on every paint that touches it, and cairo's X11
// backend then uploads that whole surface. The page and the surroundings cover the whole window,
// so every Live frame, though it changes only the canvas rectangle, paid for two window-sized
// textures again: about 20 ms a paint, so GTK painted only 40-odd frames a second and showed
// those late and unevenly. Each texture is converted once instead, into cairo nodes in tiles: a
// paint composites only the tiles it touches, from pixels already in cairo's order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/gtk_shell.hpp"

namespace {

// The page's last texture and its cairo copy (both held).
struct TextureCopy {
  GdkTexture* source = nullptr;
  GskRenderNode* copy = nullptr;
  void clear() {
    if (source) g_object_unref(source);
    if (copy) gsk_render_node_unref(copy);
    source = nullptr;
    copy = nullptr;
  }
};

// The node with its texture replaced by the copy, through the wrappers the page's node comes in;
// any other node is painted as it is. Returns a new reference.
GskRenderNode* with_copies(GskRenderNode* node, std::vector<TextureCopy>& seen, std::vector<TextureCopy>& kept) {
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_TEXTURE_NODE: {
      GdkTexture* texture = gsk_texture_node_get_texture(node);
      graphene_rect_t bounds;
      gsk_render_node_get_bounds(node, &bounds);
      TextureCopy found;
      for (TextureCopy& c : seen)
        if (c.source == texture) std::swap(found, c);
      if (!found.source) {
        GskRenderNode* copy = qv::shell::cairo_copy_of(texture, bounds);
        if (!copy) return gsk_render_node_ref(node);
        found = {GDK_TEXTURE(g_object_ref(texture)), copy};
      }
      kept.push_back(found);
      return gsk_render_node_ref(found.copy);
    }
    case GSK_CONTAINER_NODE: {
      const guint n = gsk_container_node_get_n_children(node);
      std::vector<GskRenderNode*> children(n);
      for (guint i = 0; i < n; ++i) children[i] = with_copies(gsk_container_node_get_child(node, i), seen, kept);
      GskRenderNode* replaced = gsk_container_node_new(children.data(), n);
      for (GskRenderNode* c : children) gsk_render_node_unref(c);
      return replaced;
    }
    case GSK_CLIP_NODE: {
      GskRenderNode* child = with_copies(gsk_clip_node_get_child(node), seen, kept);
      GskRenderNode* replaced = gsk_clip_node_new(child, gsk_clip_node_get_clip(node));
      gsk_render_node_unref(child);
      return replaced;
    }
    case GSK_TRANSFORM_NODE: {
      GskRenderNode* child = with_copies(gsk_transform_node_get_child(node), seen, kept);
      GskRenderNode* replaced = gsk_transform_node_new(child, gsk_transform_node_get_transform(node));
      gsk_render_node_unref(child);
      return replaced;
    }
    default:
      return gsk_render_node_ref(node);
  }
}

}  // namespace

G_BEGIN_DECLS
#define QV_TYPE_PAGE_LAYER (qv_page_layer_get_type())
G_DECLARE_FINAL_TYPE(QvPageLayer, qv_page_layer, QV, PAGE_LAYER, GtkWidget)
G_END_DECLS

struct _QvPageLayer {
  GtkWidget parent;
  GskRenderNode* page_node;  // the page's node last painted, and what was painted for it
  GskRenderNode* painted;
  std::vector<TextureCopy>* copies;
};

G_DEFINE_TYPE(QvPageLayer, qv_page_layer, GTK_TYPE_WIDGET)

static void qv_page_layer_forget(QvPageLayer* self) {
  if (self->page_node) gsk_render_node_unref(self->page_node);
  if (self->painted) gsk_render_node_unref(self->painted);
  self->page_node = self->painted = nullptr;
}

static void qv_page_layer_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  QvPageLayer* self = QV_PAGE_LAYER(widget);
  GtkWidget* page = gtk_widget_get_first_child(widget);
  if (!page) return;
  GtkSnapshot* inner = gtk_snapshot_new();
  gtk_widget_snapshot_child(widget, page, inner);
  GskRenderNode* node = gtk_snapshot_free_to_node(inner);
  if (!node) return;
  // GTK hands back the same node while the page has not redrawn: reuse what was painted for it,
  // so the native canvas's frames diff against an unchanged page.
  if (!qv::shell::paints_with_cairo(widget)) {
    gtk_snapshot_append_node(snapshot, node);
    gsk_render_node_unref(node);
    return;
  }
  if (node != self->page_node) {
    std::vector<TextureCopy> kept;
    GskRenderNode* painted = with_copies(node, *self->copies, kept);
    for (TextureCopy& c : *self->copies) c.clear();
    *self->copies = std::move(kept);
    qv_page_layer_forget(self);
    self->page_node = gsk_render_node_ref(node);
    self->painted = painted;
  }
  gsk_render_node_unref(node);
  gtk_snapshot_append_node(snapshot, self->painted);
}

static void qv_page_layer_dispose(GObject* object) {
  QvPageLayer* self = QV_PAGE_LAYER(object);
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(self))) gtk_widget_unparent(child);
  qv_page_layer_forget(self);
  for (TextureCopy& c : *self->copies) c.clear();
  self->copies->clear();
  G_OBJECT_CLASS(qv_page_layer_parent_class)->dispose(object);
}

static void qv_page_layer_finalize(GObject* object) {
  delete QV_PAGE_LAYER(object)->copies;
  G_OBJECT_CLASS(qv_page_layer_parent_class)->finalize(object);
}

static void qv_page_layer_class_init(QvPageLayerClass* klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = qv_page_layer_snapshot;
  gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(klass), GTK_TYPE_BIN_LAYOUT);
  G_OBJECT_CLASS(klass)->dispose = qv_page_layer_dispose;
  G_OBJECT_CLASS(klass)->finalize = qv_page_layer_finalize;
}

static void qv_page_layer_init(QvPageLayer* self) {
  self->page_node = self->painted = nullptr;
  self->copies = new std::vector<TextureCopy>();
}

namespace qv::shell {

bool paints_with_cairo(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  return renderer && GSK_IS_CAIRO_RENDERER(renderer);
}

GskRenderNode* cairo_copy_of(GdkTexture* texture, const graphene_rect_t& bounds) {
  const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
  // Only a texture shown at its own size: a cairo node keeps one pixel a unit, so a scaled-up
  // texture would lose its detail.
  if (bounds.origin.x != float(int(bounds.origin.x)) || bounds.origin.y != float(int(bounds.origin.y)) ||
      bounds.size.width != float(width) || bounds.size.height != float(height))
    return nullptr;
  const std::size_t stride = std::size_t(width) * 4;
  std::vector<std::uint8_t> pixels(stride * std::size_t(height));
  gdk_texture_download(texture, pixels.data(), stride);
  // In tiles: cairo's X11 backend uploads the whole of every source a paint touches, and a tile
  // outside the damaged area is not touched at all.
  constexpr int kTile = 256;
  std::vector<GskRenderNode*> tiles;
  for (int ty = 0; ty < height; ty += kTile)
    for (int tx = 0; tx < width; tx += kTile) {
      const int tw = std::min(kTile, width - tx), th = std::min(kTile, height - ty);
      cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
      if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        for (GskRenderNode* t : tiles) gsk_render_node_unref(t);
        return nullptr;
      }
      cairo_surface_flush(tile);
      unsigned char* rows = cairo_image_surface_get_data(tile);
      const int tile_stride = cairo_image_surface_get_stride(tile);
      for (int y = 0; y < th; ++y)
        std::memcpy(rows + std::size_t(y) * tile_stride, &pixels[std::size_t(ty + y) * stride + std::size_t(tx) * 4],
                    std::size_t(tw) * 4);
      cairo_surface_mark_dirty(tile);
      const graphene_rect_t at = GRAPHENE_RECT_INIT(bounds.origin.x + tx, bounds.origin.y + ty, float(tw), float(th));
      GskRenderNode* node = gsk_cairo_node_new(&at);
      cairo_t* cr = gsk_cairo_node_get_draw_context(node);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, tile, at.origin.x, at.origin.y);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(tile);
      tiles.push_back(node);
    }
  GskRenderNode* all = gsk_container_node_new(tiles.data(), guint(tiles.size()));
  for (GskRenderNode* t : tiles) gsk_render_node_unref(t);
  return all;
}

GtkWidget* page_layer_new(GtkWidget* page) {
  GtkWidget* layer = GTK_WIDGET(g_object_new(QV_TYPE_PAGE_LAYER, nullptr));
  gtk_widget_set_parent(page, layer);
  return layer;
}

}  // namespace qv::shell
