// The benchmark's project manifest: a real project document built record by record (layers
// with parameter objects, field inputs and masks, groups, a 3D scene, animation tracks with
// their keyframes, preset instances, bindings, media and audio), written as the archive's
// manifest text.
#pragma once

#include <string>

#include "document/project.hpp"

namespace qv::bench {

struct ManifestSize {
  int layers = 1000;      // stack items, every tenth a group holding two of them
  int keyframes = 20000;  // spread over one track per ten layers
  int preset_instances = 500;
};

document::QuorvaneProject make_project(const ManifestSize& size);
// The indented manifest of make_project; deterministic.
std::string make_manifest_text(const ManifestSize& size = {});

}  // namespace qv::bench
