// The automation tools as agents see them, with the editor method each is forwarded as.
#include "mcp/tool_manifest.hpp"

namespace qv::mcp {

// The raw string ends only at its own delimiter, so quotes and backslashes reach the JSON parser
// unchanged: "\\.qorvex$" becomes the pattern \.qorvex$, a literal dot. An entry needs `name`,
// `method`, `scope` and `inputSchema`; one that does not read aborts the process at the first
// tool_specs call. Where a schema sets `additionalProperties` to false, a new argument must be
// declared here or resolve_tool_call refuses it. Declaring an object without `properties`, as
// `parameters` in add_effect, makes the path check examine all its strings for file references.
// `background` marks the tools that return a job.
const std::string_view kToolManifestText = R"manifest([
  {
    "name": "quorvane_status",
    "description": "Status.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "status",
    "scope": "inspect"
  },
  {
    "name": "quorvane_get_render_metrics",
    "description": "Get render metrics.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_render_metrics",
    "scope": "inspect"
  },
  {
    "name": "quorvane_toggle_playback",
    "description": "Toggle playback.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "toggle_playback",
    "scope": "edit"
  },
  {
    "name": "quorvane_configure_render_benchmark",
    "description": "Configure render benchmark.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "outputEnabled": {
          "type": "boolean"
        },
        "resetTimeline": {
          "type": "boolean"
        },
        "nativePresent": {
          "type": [
            "boolean",
            "null"
          ]
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "outputEnabled"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "configure_render_benchmark",
    "scope": "edit"
  },
  {
    "name": "quorvane_probe_render_benchmark_correctness",
    "description": "Compare the paused project live and export render paths at one full-resolution animation frame, optionally measuring an owned binary-luma source marker. Requires Canvas Output closed; clears render caches.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "frameNumber": {
          "type": "integer",
          "minimum": 0,
          "maximum": 4294967295
        },
        "scale": {
          "const": 1
        },
        "marker": {
          "type": "object",
          "properties": {
            "kind": {
              "const": "binary-luma-v1"
            },
            "x": {
              "type": "integer",
              "minimum": 0,
              "maximum": 9007199254740991
            },
            "y": {
              "type": "integer",
              "minimum": 0,
              "maximum": 9007199254740991
            },
            "cellWidth": {
              "type": "integer",
              "minimum": 1,
              "maximum": 9007199254740991
            },
            "cellHeight": {
              "type": "integer",
              "minimum": 1,
              "maximum": 9007199254740991
            },
            "bits": {
              "const": 16
            },
            "low": {
              "const": 16
            },
            "high": {
              "const": 235
            },
            "bitOrder": {
              "const": "lsb-first"
            }
          },
          "required": [
            "kind",
            "x",
            "y",
            "cellWidth",
            "cellHeight",
            "bits",
            "low",
            "high",
            "bitOrder"
          ],
          "additionalProperties": false
        }
      },
      "required": [
        "frameNumber"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "probe_render_benchmark_correctness",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_render_benchmark_playback",
    "description": "Set render benchmark playback.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "playing": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "playing"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_render_benchmark_playback",
    "scope": "edit"
  },
  {
    "name": "quorvane_prepare_render_benchmark",
    "description": "Prepare render benchmark.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "prepare_render_benchmark",
    "scope": "edit"
  },
  {
    "name": "quorvane_begin_render_benchmark",
    "description": "Begin render benchmark.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "begin_render_benchmark",
    "scope": "edit"
  },
  {
    "name": "quorvane_finish_render_benchmark",
    "description": "Finish render benchmark.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "playbackSessionId": {
          "type": "number"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "playbackSessionId"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "finish_render_benchmark",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_live_audio_benchmark_capture",
    "description": "Set live audio benchmark capture.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "armed": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "armed"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_live_audio_benchmark_capture",
    "scope": "edit"
  },
  {
    "name": "quorvane_begin_live_audio_benchmark_epoch",
    "description": "Begin live audio benchmark epoch.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "condition": {
          "type": "string",
          "enum": [
            "A0",
            "B0",
            "B1"
          ]
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "condition"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "begin_live_audio_benchmark_epoch",
    "scope": "edit"
  },
  {
    "name": "quorvane_finish_live_audio_benchmark_epoch",
    "description": "Finish live audio benchmark epoch.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "playbackSessionId": {
          "type": "number"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "playbackSessionId"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "finish_live_audio_benchmark_epoch",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_playback_perf_enabled",
    "description": "Set the Live playback performance collector override; pass null to restore the default.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "enabled": {
          "type": [
            "boolean",
            "null"
          ]
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "enabled"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_playback_perf_enabled",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_native_present_override",
    "description": "Temporarily force Native Metal or DOM canvas presentation for this session; pass null to restore the saved preference.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "enabled": {
          "type": [
            "boolean",
            "null"
          ]
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "enabled"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_native_present_override",
    "scope": "edit"
  },
  {
    "name": "quorvane_run_ui_perf_probe",
    "description": "Measure UI rAF cadence and absolute timer lateness without mutating project state; defaults to 5 seconds. The running app window must stay visible and focused or the sample is invalidated.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "durationMs": {
          "type": "number",
          "minimum": 1000,
          "maximum": 15000
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "run_ui_perf_probe",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_window_probe_mode",
    "description": "Set the already-active invoking main window to windowed, maximized, or native fullscreen and wait for stable physical geometry. If needsUserActivation is true, inspect transitionAttempted. When false, the probe made no mode mutation; ask the user to click that app window and retry. When true, inspect current and restoredPreviousMode; after the user clicks, restore previous.mode if current differs before retrying. After a successful probe, restore the previous mode returned by the tool.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "mode": {
          "type": "string",
          "enum": [
            "windowed",
            "maximized",
            "fullscreen"
          ]
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "mode"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_window_probe_mode",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_project_snapshot",
    "description": "Get project snapshot.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_project_snapshot",
    "scope": "inspect"
  },
  {
    "name": "quorvane_get_effect_catalog",
    "description": "Get effect catalog.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_effect_catalog",
    "scope": "inspect"
  },
  {
    "name": "quorvane_get_presets",
    "description": "Get presets.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_presets",
    "scope": "inspect"
  },
  {
    "name": "quorvane_get_selected_layers",
    "description": "Get selected layers.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_selected_layers",
    "scope": "inspect"
  },
  {
    "name": "quorvane_load_project",
    "description": "Load project.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "path"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "load_project",
    "scope": "edit"
  },
  {
    "name": "quorvane_load_example_project",
    "description": "Load example project.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "id"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "load_example_project",
    "scope": "edit"
  },
  {
    "name": "quorvane_load_image",
    "description": "Load image.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "path"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "load_image",
    "scope": "edit"
  },
  {
    "name": "quorvane_clear_stack",
    "description": "Clear stack.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "clear_stack",
    "scope": "edit"
  },
  {
    "name": "quorvane_update_layer_composite",
    "description": "Update layer composite.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string"
        },
        "ids": {
          "type": "array",
          "items": {
            "type": "string"
          }
        },
        "opacity": {
          "type": "number",
          "minimum": 0,
          "maximum": 1
        },
        "blendMode": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "update_layer_composite",
    "scope": "edit"
  },
  {
    "name": "quorvane_add_effect",
    "description": "Add effect.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "endpointId": {
          "type": "string"
        },
        "type": {
          "type": "string"
        },
        "subEffectKey": {
          "type": "string"
        },
        "parameters": {
          "type": "object"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "add_effect",
    "scope": "edit"
  },
  {
    "name": "quorvane_update_effect_params",
    "description": "Update effect params.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string"
        },
        "parameters": {
          "type": "object"
        },
        "label": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "id",
        "parameters"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "update_effect_params",
    "scope": "edit"
  },
  {
    "name": "quorvane_update_scene3d",
    "description": "Update scene3d.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string"
        },
        "updates": {
          "type": "object"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "id",
        "updates"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "update_scene3d",
    "scope": "edit"
  },
  {
    "name": "quorvane_update_scene3d_node",
    "description": "Update scene3d node.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "sceneId": {
          "type": "string"
        },
        "nodeId": {
          "type": "string"
        },
        "updates": {
          "type": "object"
        },
        "label": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "sceneId",
        "nodeId",
        "updates"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "update_scene3d_node",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_selection",
    "description": "Set selection.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "ids": {
          "type": "array",
          "items": {
            "type": "string"
          }
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_selection",
    "scope": "edit"
  },
  {
    "name": "quorvane_group_layers",
    "description": "Group layers.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "ids": {
          "type": "array",
          "items": {
            "type": "string"
          }
        },
        "name": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "ids"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "group_layers",
    "scope": "edit"
  },
  {
    "name": "quorvane_reorder_layers",
    "description": "Reorder layers.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string"
        },
        "targetParentId": {
          "type": [
            "string",
            "null"
          ]
        },
        "targetIndex": {
          "type": "number"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "id",
        "targetIndex"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "reorder_layers",
    "scope": "edit"
  },
  {
    "name": "quorvane_apply_preset",
    "description": "Apply preset.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "id"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "apply_preset",
    "scope": "edit"
  },
  {
    "name": "quorvane_create_preset",
    "description": "Create a user preset from provided StackItem[] or from the current selection/stack.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        },
        "description": {
          "type": "string"
        },
        "category": {
          "type": "string"
        },
        "tags": {
          "type": "array",
          "items": {
            "type": "string"
          }
        },
        "source": {
          "type": "string",
          "enum": [
            "selection",
            "stack"
          ]
        },
        "includeAnimation": {
          "type": "boolean"
        },
        "surfaced": {
          "type": "array",
          "items": {
            "type": "object"
          },
          "maxItems": 256
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "required": [
        "name"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "create_preset",
    "scope": "edit"
  },
  {
    "name": "quorvane_render_preview",
    "description": "Render preview.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "scale": {
          "type": "number",
          "enum": [
            0.1,
            0.25,
            0.5,
            0.75,
            1
          ]
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "render_preview",
    "scope": "inspect"
  },
  {
    "name": "quorvane_capture_preview_image",
    "description": "Render the current stack at preview scale, write a PNG, and return the file path.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "scale": {
          "type": "number",
          "enum": [
            0.1,
            0.25,
            0.5,
            0.75,
            1
          ]
        },
        "path": {
          "type": "string"
        },
        "basename": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "capture_preview_image",
    "scope": "inspect"
  },
  {
    "name": "quorvane_export_still_image",
    "description": "Export still image.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "format": {
          "type": "string",
          "enum": [
            "png",
            "jpeg",
            "tiff",
            "webp",
            "bmp",
            "tga",
            "exr"
          ]
        },
        "quality": {
          "type": "number",
          "minimum": 1,
          "maximum": 100
        },
        "path": {
          "type": "string"
        },
        "basename": {
          "type": "string"
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "export_still_image",
    "scope": "edit"
  },
  {
    "name": "quorvane_capture_animation_frame",
    "description": "Render one animation frame, write a PNG, and return the file path.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "frameNumber": {
          "type": "number",
          "minimum": 0
        },
        "timeSeconds": {
          "type": "number",
          "minimum": 0
        },
        "scale": {
          "type": "number",
          "enum": [
            0.1,
            0.25,
            0.5,
            0.75,
            1
          ]
        },
        "path": {
          "type": "string"
        },
        "basename": {
          "type": "string"
        },
        "updatePreview": {
          "type": "boolean",
          "description": "Set false to save reference pixels without changing the editor preview."
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "capture_animation_frame",
    "scope": "inspect"
  },
  {
    "name": "quorvane_export_animation_file",
    "description": "Start a background animation export. Returns a job ID; poll get_job and use cancel_job to cancel. Writes only new files in approved folders or private artifacts.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "format": {
          "type": "string",
          "enum": [
            "mp4",
            "mov",
            "webm",
            "gif"
          ]
        },
        "codec": {
          "type": "string",
          "enum": [
            "h264",
            "h265",
            "prores",
            "vp9"
          ]
        },
        "quality": {
          "type": "number",
          "minimum": 1,
          "maximum": 100
        },
        "resolutionScale": {
          "type": "number",
          "minimum": 1,
          "maximum": 100
        },
        "frameRate": {
          "type": "number",
          "minimum": 1
        },
        "path": {
          "type": "string"
        },
        "basename": {
          "type": "string"
        },
        "audioChoice": {
          "type": "string",
          "enum": [
            "none",
            "video",
            "project"
          ]
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "export_animation_file",
    "scope": "edit",
    "background": true
  },
  {
    "name": "quorvane_run_perf_probe",
    "description": "Run perf probe.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "scale": {
          "type": "number",
          "enum": [
            0.1,
            0.25,
            0.5,
            0.75,
            1
          ]
        },
        "iterations": {
          "type": "number",
          "minimum": 1,
          "maximum": 20
        },
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "run_perf_probe",
    "scope": "edit"
  },
  {
    "name": "quorvane_undo",
    "description": "Undo.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "undo",
    "scope": "edit"
  },
  {
    "name": "quorvane_redo",
    "description": "Redo.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "redo",
    "scope": "edit"
  },
  {
    "name": "quorvane_connection_status",
    "description": "Connection status.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "connection_status",
    "scope": "inspect"
  },
  {
    "name": "quorvane_get_effect_details",
    "description": "Get effect details.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "endpointId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "endpointId"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_effect_details",
    "scope": "inspect"
  },
  {
    "name": "quorvane_new_project",
    "description": "Create a blank canvas. The editor asks before replacing unsaved work.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "width": {
          "type": "integer",
          "minimum": 1,
          "maximum": 16384
        },
        "height": {
          "type": "integer",
          "minimum": 1,
          "maximum": 16384
        },
        "name": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "colorSpace": {
          "type": "string",
          "enum": [
            "srgb",
            "display-p3"
          ]
        },
        "background": {
          "type": [
            "string",
            "null"
          ],
          "pattern": "^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "width",
        "height"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "new_project",
    "scope": "edit"
  },
  {
    "name": "quorvane_relink_media",
    "description": "Relink one missing source to an explicitly selected replacement file in an approved read folder. Reuses the editor recovery action and preserves its authored owners, ranges and history.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "sourceId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 4096,
          "description": "Exact source id from the current missingMediaSources inventory."
        },
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 4096
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "sourceId",
        "path"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "relink_media",
    "scope": "edit"
  },
  {
    "name": "quorvane_save_project",
    "description": "Save a new .qorvex copy in an approved folder, preserving the current media storage mode unless specified. Existing files are never overwritten.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024,
          "pattern": "\\.qorvex$"
        },
        "mediaReferenceType": {
          "type": "string",
          "enum": [
            "embedded",
            "relative",
            "filepath"
          ],
          "description": "Project-wide media storage: embedded, relative links, or absolute paths (filepath)."
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "path"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "save_project",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_canvas",
    "description": "Set canvas.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "width": {
          "type": "integer",
          "minimum": 1,
          "maximum": 16384
        },
        "height": {
          "type": "integer",
          "minimum": 1,
          "maximum": 16384
        },
        "anchor": {
          "type": "string",
          "enum": [
            "tl",
            "tc",
            "tr",
            "cl",
            "cc",
            "cr",
            "bl",
            "bc",
            "br"
          ]
        },
        "background": {
          "type": [
            "string",
            "null"
          ],
          "pattern": "^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false,
      "dependentRequired": {
        "width": [
          "height"
        ],
        "height": [
          "width"
        ]
      }
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_canvas",
    "scope": "edit"
  },
  {
    "name": "quorvane_import_media",
    "description": "Add an image layer to the current canvas, or open a video as a new timeline. Uses approved read folders.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "kind": {
          "type": "string",
          "enum": [
            "image",
            "video"
          ]
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "path",
        "kind"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "import_media",
    "scope": "edit"
  },
  {
    "name": "quorvane_remove_layers",
    "description": "Delete layers through the normal undoable editor action.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "ids": {
          "type": "array",
          "items": {
            "type": "string",
            "minLength": 1,
            "maxLength": 1024
          },
          "minItems": 1,
          "maxItems": 128,
          "uniqueItems": true
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "ids"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "remove_layers",
    "scope": "edit"
  },
  {
    "name": "quorvane_duplicate_layers",
    "description": "Duplicate layers.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "ids": {
          "type": "array",
          "items": {
            "type": "string",
            "minLength": 1,
            "maxLength": 1024
          },
          "minItems": 1,
          "maxItems": 128,
          "uniqueItems": true
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "ids"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "duplicate_layers",
    "scope": "edit"
  },
  {
    "name": "quorvane_rename_layer",
    "description": "Rename layer.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "name": {
          "type": "string",
          "minLength": 1,
          "maxLength": 160
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "id",
        "name"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "rename_layer",
    "scope": "edit"
  },
  {
    "name": "quorvane_ungroup_layers",
    "description": "Ungroup layers.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "id"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "ungroup_layers",
    "scope": "edit"
  },
  {
    "name": "quorvane_edit_mask",
    "description": "Edit mask.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "action": {
          "type": "string",
          "enum": [
            "attach",
            "remove",
            "settings",
            "add_effect"
          ]
        },
        "settings": {
          "type": "object",
          "properties": {
            "invert": {
              "type": "boolean"
            },
            "disabled": {
              "type": "boolean"
            },
            "source": {
              "type": "string",
              "enum": [
                "transparent",
                "image"
              ]
            },
            "interpretation": {
              "type": "string",
              "enum": [
                "luminance",
                "alpha"
              ]
            }
          },
          "additionalProperties": false
        },
        "endpointId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "id",
        "action"
      ],
      "additionalProperties": false,
      "allOf": [
        {
          "if": {
            "properties": {
              "action": {
                "const": "settings"
              }
            },
            "required": [
              "action"
            ]
          },
          "then": {
            "required": [
              "settings"
            ]
          }
        },
        {
          "if": {
            "properties": {
              "action": {
                "const": "add_effect"
              }
            },
            "required": [
              "action"
            ]
          },
          "then": {
            "required": [
              "endpointId"
            ]
          }
        }
      ]
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "edit_mask",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_timeline",
    "description": "Set timeline.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "duration": {
          "type": "number",
          "minimum": 0.1,
          "maximum": 86400
        },
        "frameRate": {
          "type": "number",
          "minimum": 1,
          "maximum": 240
        },
        "frameStep": {
          "type": "integer",
          "minimum": 1,
          "maximum": 120
        },
        "dropLastFrame": {
          "type": "boolean"
        },
        "loop": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_timeline",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_playback",
    "description": "Set playback.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "playing": {
          "type": "boolean"
        },
        "time": {
          "type": "number",
          "minimum": 0,
          "maximum": 86400
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_playback",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_keyframe",
    "description": "Add or update a scalar keyframe. Use a complete item path such as parameters.amount.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "effectId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "parameterPath": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "time": {
          "type": "number",
          "minimum": 0,
          "maximum": 86400
        },
        "value": {
          "type": [
            "number",
            "boolean",
            "string"
          ]
        },
        "interpolation": {
          "type": "string",
          "enum": [
            "linear",
            "step",
            "ease-in",
            "ease-out",
            "ease-in-out",
            "custom"
          ]
        },
        "keyframeId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "bezier": {
          "type": "array",
          "items": {
            "type": "number",
            "minimum": -100,
            "maximum": 100
          },
          "minItems": 4,
          "maxItems": 4
        },
        "disabled": {
          "type": "boolean"
        },
        "name": {
          "type": "string",
          "maxLength": 256
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "effectId",
        "parameterPath",
        "time",
        "value"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_keyframe",
    "scope": "edit"
  },
  {
    "name": "quorvane_remove_keyframe",
    "description": "Remove keyframe.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "trackId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "keyframeId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "trackId",
        "keyframeId"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "remove_keyframe",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_audio_source",
    "description": "Attach a file or the current video audio, or detach audio. File analysis runs in the editor.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "source": {
          "type": "string",
          "enum": [
            "file",
            "video",
            "none"
          ]
        },
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "source"
      ],
      "additionalProperties": false,
      "if": {
        "properties": {
          "source": {
            "const": "file"
          }
        },
        "required": [
          "source"
        ]
      },
      "then": {
        "required": [
          "path"
        ]
      }
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_audio_source",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_driver_catalog",
    "description": "Get driver catalog.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_driver_catalog",
    "scope": "inspect"
  },
  {
    "name": "quorvane_apply_driver",
    "description": "Apply driver.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "effectId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "parameterPath": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "presetType": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "parameters": {
          "type": "object",
          "additionalProperties": {
            "type": [
              "number",
              "boolean",
              "string"
            ]
          },
          "maxProperties": 128
        },
        "startTime": {
          "type": "number",
          "minimum": 0,
          "maximum": 86400
        },
        "endTime": {
          "type": "number",
          "minimum": 0,
          "maximum": 86400
        },
        "loop": {
          "type": "boolean"
        },
        "name": {
          "type": "string",
          "maxLength": 256
        },
        "baselineValue": {
          "type": "number"
        },
        "parameterRange": {
          "type": "object",
          "properties": {
            "min": {
              "type": "number"
            },
            "max": {
              "type": "number"
            }
          },
          "required": [
            "min",
            "max"
          ],
          "additionalProperties": false
        },
        "overflow": {
          "type": "string",
          "enum": [
            "clamp",
            "wrap",
            "mirror"
          ]
        },
        "disabled": {
          "type": "boolean"
        },
        "linkedPresetType": {
          "type": "string",
          "maxLength": 128
        },
        "linkedPresetParameters": {
          "type": "object",
          "additionalProperties": {
            "type": [
              "number",
              "boolean",
              "string"
            ]
          },
          "maxProperties": 128
        },
        "linkedPresetTimeWarpAmount": {
          "type": "number",
          "minimum": -10000,
          "maximum": 10000
        },
        "linkedPresetDuration": {
          "type": "number",
          "minimum": 0.001,
          "maximum": 86400
        },
        "audioDriverMode": {
          "type": "string",
          "enum": [
            "direct",
            "motion"
          ]
        },
        "motionBaseRate": {
          "type": "number",
          "minimum": 0,
          "maximum": 100000
        },
        "motionAudioRate": {
          "type": "number",
          "minimum": 0,
          "maximum": 100000
        },
        "motionHitDelta": {
          "type": "number",
          "minimum": 0,
          "maximum": 100000
        },
        "motionHitResponse": {
          "type": "string",
          "enum": [
            "jump",
            "smooth"
          ]
        },
        "motionHitAccelSec": {
          "type": "number",
          "minimum": 0.001,
          "maximum": 60
        },
        "motionHitDecelSec": {
          "type": "number",
          "minimum": 0.001,
          "maximum": 60
        },
        "motionDirection": {
          "type": "string",
          "enum": [
            "forward",
            "reverse"
          ]
        },
        "motionShape": {
          "type": "string",
          "enum": [
            "ramp"
          ]
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "effectId",
        "parameterPath",
        "presetType",
        "startTime",
        "endTime"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "apply_driver",
    "scope": "edit"
  },
  {
    "name": "quorvane_update_driver",
    "description": "Update driver.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "updates": {
          "type": "object",
          "properties": {
            "startTime": {
              "type": "number",
              "minimum": 0,
              "maximum": 86400
            },
            "endTime": {
              "type": "number",
              "minimum": 0,
              "maximum": 86400
            },
            "loop": {
              "type": "boolean"
            },
            "name": {
              "type": "string",
              "maxLength": 256
            },
            "baselineValue": {
              "type": "number"
            },
            "parameterRange": {
              "type": "object",
              "properties": {
                "min": {
                  "type": "number"
                },
                "max": {
                  "type": "number"
                }
              },
              "required": [
                "min",
                "max"
              ],
              "additionalProperties": false
            },
            "overflow": {
              "type": "string",
              "enum": [
                "clamp",
                "wrap",
                "mirror"
              ]
            },
            "disabled": {
              "type": "boolean"
            },
            "linkedPresetType": {
              "type": "string",
              "maxLength": 128
            },
            "linkedPresetParameters": {
              "type": "object",
              "additionalProperties": {
                "type": [
                  "number",
                  "boolean",
                  "string"
                ]
              },
              "maxProperties": 128
            },
            "linkedPresetTimeWarpAmount": {
              "type": "number",
              "minimum": -10000,
              "maximum": 10000
            },
            "linkedPresetDuration": {
              "type": "number",
              "minimum": 0.001,
              "maximum": 86400
            },
            "audioDriverMode": {
              "type": "string",
              "enum": [
                "direct",
                "motion"
              ]
            },
            "motionBaseRate": {
              "type": "number",
              "minimum": 0,
              "maximum": 100000
            },
            "motionAudioRate": {
              "type": "number",
              "minimum": 0,
              "maximum": 100000
            },
            "motionHitDelta": {
              "type": "number",
              "minimum": 0,
              "maximum": 100000
            },
            "motionHitResponse": {
              "type": "string",
              "enum": [
                "jump",
                "smooth"
              ]
            },
            "motionHitAccelSec": {
              "type": "number",
              "minimum": 0.001,
              "maximum": 60
            },
            "motionHitDecelSec": {
              "type": "number",
              "minimum": 0.001,
              "maximum": 60
            },
            "motionDirection": {
              "type": "string",
              "enum": [
                "forward",
                "reverse"
              ]
            },
            "motionShape": {
              "type": "string",
              "enum": [
                "ramp"
              ]
            },
            "parameters": {
              "type": "object",
              "additionalProperties": {
                "type": [
                  "number",
                  "boolean",
                  "string"
                ]
              },
              "maxProperties": 128
            },
            "presetType": {
              "type": "string",
              "minLength": 1,
              "maxLength": 128
            }
          },
          "additionalProperties": false
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "id",
        "updates"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "update_driver",
    "scope": "edit"
  },
  {
    "name": "quorvane_remove_driver",
    "description": "Remove driver.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "id"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "remove_driver",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_job",
    "description": "Read the status, progress, result or error of an export started by this client.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "jobId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "jobId"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_job",
    "scope": "inspect"
  },
  {
    "name": "quorvane_cancel_job",
    "description": "Cancel an export started by this client.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "jobId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "jobId"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "cancel_job",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_preview_catalog",
    "description": "Get preview catalog.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_preview_catalog",
    "scope": "inspect"
  },
  {
    "name": "quorvane_render_catalog_preview",
    "description": "Render catalog preview.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "kind": {
          "type": "string",
          "enum": [
            "effect",
            "preset"
          ]
        },
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 256
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "kind",
        "id"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "render_catalog_preview",
    "scope": "inspect"
  },
  {
    "name": "quorvane_list_artifacts",
    "description": "List generated outputs owned by this client, with resource URIs and local paths.",
    "inputSchema": {
      "type": "object",
      "properties": {},
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "list_artifacts",
    "scope": "inspect"
  },
  {
    "name": "quorvane_read_artifact",
    "description": "Read a generated output owned by this client, up to 8 MiB. Large video files use the local path returned by list_artifacts.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string",
          "minLength": 1,
          "maxLength": 255
        }
      },
      "required": [
        "name"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "read_artifact",
    "scope": "inspect"
  },
  {
    "name": "quorvane_get_editor_state",
    "description": "Read the current editor preview pixels and observable cache, transport, selection and audio state without rendering.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "maxLength": 128,
          "description": "Stable id for safe retry of a mutation."
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "description": "Reject the operation if the current project revision has changed."
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_editor_state",
    "scope": "inspect"
  },
  {
    "name": "quorvane_set_preview_mode",
    "description": "Set preview mode.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "mode": {
          "type": "string",
          "enum": [
            "still",
            "animation",
            "realtime"
          ]
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "mode"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_preview_mode",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_view_mode",
    "description": "Set view mode.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "mode": {
          "type": "string",
          "enum": [
            "off",
            "solo",
            "upTo"
          ]
        },
        "anchorId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "mode"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_view_mode",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_preview_cache",
    "description": "Set preview cache.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "enabled": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "enabled"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_preview_cache",
    "scope": "edit"
  },
  {
    "name": "quorvane_select_audio_input",
    "description": "Select audio input.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "inputId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "inputId"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "select_audio_input",
    "scope": "edit"
  },
  {
    "name": "quorvane_edit_audio_clip",
    "description": "Edit one file audio clip through the editor move, trim and source controls. Move and trim use timeline seconds; source and slip use source seconds. Each command is one undo step.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "inputId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "action": {
          "type": "string",
          "enum": [
            "move",
            "trim_start",
            "trim_end",
            "source",
            "slip"
          ]
        },
        "startSec": {
          "type": "number",
          "minimum": 0,
          "maximum": 86400
        },
        "endSec": {
          "type": "number",
          "minimum": 0,
          "maximum": 86400
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "inputId",
        "action",
        "startSec"
      ],
      "additionalProperties": false,
      "if": {
        "properties": {
          "action": {
            "const": "source"
          }
        },
        "required": [
          "action"
        ]
      },
      "then": {
        "required": [
          "endSec"
        ]
      }
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": true,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "edit_audio_clip",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_creative_document",
    "description": "Read the complete editable composition: stack (all parameters, strokes, masks, groups, macros, portals and scenes), animation and MIDI/OSC mappings. No account, credentials or application settings.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_creative_document",
    "scope": "inspect"
  },
  {
    "name": "quorvane_update_creative_document",
    "description": "Atomically edit complete creative document fields using the current saved-project model; arrays replace in full. Read get_creative_document first and supply expectedRevision. Validation precedes mutation, with one undo step. Asset files must already be imported; file references remain confined to approved folders.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "updates": {
          "type": "object",
          "properties": {
            "items": {
              "type": "array",
              "items": {
                "type": "object"
              },
              "maxItems": 4096
            },
            "animation": {
              "type": [
                "object",
                "null"
              ]
            },
            "controlBindings": {
              "type": "array",
              "items": {
                "type": "object"
              },
              "maxItems": 4096
            },
            "name": {
              "type": "string",
              "minLength": 1,
              "maxLength": 256
            }
          },
          "additionalProperties": false
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "updates"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "update_creative_document",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_creative_capabilities",
    "description": "Get creative capabilities.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_creative_capabilities",
    "scope": "inspect"
  },
  {
    "name": "quorvane_get_audio_state",
    "description": "Get audio state.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_audio_state",
    "scope": "inspect"
  },
  {
    "name": "quorvane_list_creative_devices",
    "description": "List creative devices.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "list_creative_devices",
    "scope": "inspect"
  },
  {
    "name": "quorvane_set_audio_controls",
    "description": "Set audio controls.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "beatSettings": {
          "type": "object",
          "properties": {
            "tempoMode": {
              "type": "string",
              "enum": [
                "auto",
                "manual"
              ]
            },
            "bpm": {
              "type": "number",
              "minimum": 40,
              "maximum": 300
            },
            "phaseSecs": {
              "type": "number",
              "minimum": 0,
              "maximum": 1.5
            },
            "holdSecs": {
              "type": "number",
              "minimum": 0,
              "maximum": 12
            },
            "changeConfirmSecs": {
              "type": "number",
              "minimum": 0,
              "maximum": 6
            }
          },
          "additionalProperties": false
        },
        "musicCategory": {
          "type": "string",
          "enum": [
            "auto",
            "electronic",
            "hipHop",
            "rock",
            "pop",
            "jazz",
            "classical",
            "country",
            "blues",
            "metal",
            "reggae",
            "other"
          ]
        },
        "volume": {
          "type": "number",
          "minimum": 0,
          "maximum": 1
        },
        "monitoring": {
          "type": "boolean"
        },
        "monitorPlayback": {
          "type": "boolean"
        },
        "recordingArmed": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_audio_controls",
    "scope": "edit"
  },
  {
    "name": "quorvane_edit_audio_input",
    "description": "Edit audio input.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "action": {
          "type": "string",
          "enum": [
            "addFile",
            "addVideo",
            "addLive",
            "update",
            "remove"
          ]
        },
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "deviceId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "deviceName": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "updates": {
          "type": "object",
          "properties": {
            "gain": {
              "type": "number",
              "minimum": 0,
              "maximum": 1
            },
            "muted": {
              "type": "boolean"
            },
            "offsetSec": {
              "type": "number",
              "minimum": -86400,
              "maximum": 86400
            },
            "clipStartSec": {
              "type": "number",
              "minimum": 0,
              "maximum": 86400
            },
            "clipEndSec": {
              "type": "number",
              "minimum": 0,
              "maximum": 86400
            },
            "fadeInSec": {
              "type": "number",
              "minimum": 0,
              "maximum": 14400
            },
            "fadeOutSec": {
              "type": "number",
              "minimum": 0,
              "maximum": 14400
            }
          },
          "additionalProperties": false
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "action"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "edit_audio_input",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_control_input_state",
    "description": "Get control input state.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_control_input_state",
    "scope": "inspect"
  },
  {
    "name": "quorvane_configure_control_input",
    "description": "Configure control input.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "connected": {
          "type": "boolean"
        },
        "enabled": {
          "type": "boolean"
        },
        "midiPortId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "oscPort": {
          "type": "integer",
          "minimum": 1,
          "maximum": 65535
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "configure_control_input",
    "scope": "edit"
  },
  {
    "name": "quorvane_edit_control_mapping",
    "description": "Edit control mapping.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "action": {
          "type": "string",
          "enum": [
            "add",
            "update",
            "remove"
          ]
        },
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "binding": {
          "type": "object"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "action"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "edit_control_mapping",
    "scope": "edit"
  },
  {
    "name": "quorvane_edit_input_region",
    "description": "Create or configure a MIDI or OSC animation region using the same validation and parameter encoding as the timeline inspector. For creation supply effectId, parameterPath and current encoded value; for an existing region supply id. Remove with remove_driver.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "kind": {
          "type": "string",
          "enum": [
            "midi",
            "osc"
          ]
        },
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "effectId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "parameterPath": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "value": {
          "type": [
            "number",
            "boolean"
          ]
        },
        "parameterRange": {
          "type": "object",
          "properties": {
            "min": {
              "type": "number"
            },
            "max": {
              "type": "number"
            }
          },
          "required": [
            "min",
            "max"
          ],
          "additionalProperties": false
        },
        "parameterOptions": {
          "type": "array",
          "items": {
            "type": [
              "string",
              "number"
            ]
          },
          "minItems": 2,
          "maxItems": 4096
        },
        "input": {
          "type": "object"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "kind"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "edit_input_region",
    "scope": "edit"
  },
  {
    "name": "quorvane_create_scene3d",
    "description": "Create scene3d.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "kind": {
          "type": "string",
          "enum": [
            "canvas",
            "shape",
            "text",
            "svg",
            "model"
          ]
        },
        "shape": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "parameters": {
          "type": "object"
        },
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "kind"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "create_scene3d",
    "scope": "edit"
  },
  {
    "name": "quorvane_add_portal_pair",
    "description": "Add portal pair.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "add_portal_pair",
    "scope": "edit"
  },
  {
    "name": "quorvane_import_creative_asset",
    "description": "Import image, SVG, model or HDR environment bytes from a path in an approved folder. Returns the actual asset metadata for use in layer/scene parameters. Returns a background job; poll get_job and cancel with cancel_job.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "kind": {
          "type": "string",
          "enum": [
            "image",
            "svg",
            "model",
            "environment",
            "lut"
          ]
        },
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "kind",
        "path"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "import_creative_asset",
    "scope": "edit",
    "background": true
  },
  {
    "name": "quorvane_get_creative_library",
    "description": "Get creative library.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "fonts": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_creative_library",
    "scope": "inspect"
  },
  {
    "name": "quorvane_list_live_video_sources",
    "description": "Enumerate camera, screen or window sources without starting capture. OS permissions may still be required.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "kind": {
          "type": "string",
          "enum": [
            "camera",
            "screen",
            "window"
          ]
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "kind"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "list_live_video_sources",
    "scope": "inspect"
  },
  {
    "name": "quorvane_set_live_video",
    "description": "Explicitly start or stop one Live Video layer using its authored capture settings. Starting camera/screen/window capture requires user authorization and OS permissions.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "enabled": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "id",
        "enabled"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_live_video",
    "scope": "edit"
  },
  {
    "name": "quorvane_set_canvas_output",
    "description": "Set canvas output.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "enabled": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "enabled"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_canvas_output",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_parameter_details",
    "description": "Get parameter details.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "id"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_parameter_details",
    "scope": "inspect"
  },
  {
    "name": "quorvane_get_creative_models",
    "description": "Get creative models.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_creative_models",
    "scope": "inspect"
  },
  {
    "name": "quorvane_generate_creative_asset",
    "description": "Start a background creative AI job with an explicit user-authorized credit cap. Uses the ordinary model validation, consent, quote and generation flow; no billing/account controls. Supply PNG source imageB64 for edit/upscale/outpaint. Poll get_job; cancel with cancel_job. Returns an imported local asset for normal layer parameters. Returns a background job; poll get_job and cancel with cancel_job.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "input": {
          "type": "object",
          "properties": {
            "operation": {
              "type": "string",
              "enum": [
                "image_generate",
                "video_generate",
                "image_edit",
                "image_upscale",
                "image_outpaint"
              ]
            },
            "modelId": {
              "type": "string",
              "minLength": 1,
              "maxLength": 256
            },
            "prompt": {
              "type": "string",
              "maxLength": 100000
            },
            "width": {
              "type": "number",
              "minimum": 1,
              "maximum": 32768
            },
            "height": {
              "type": "number",
              "minimum": 1,
              "maximum": 32768
            },
            "numImages": {
              "type": "integer",
              "minimum": 1,
              "maximum": 16
            },
            "seed": {
              "type": "number",
              "minimum": 0,
              "maximum": 4294967295
            },
            "negativePrompt": {
              "type": "string",
              "maxLength": 100000
            },
            "numInferenceSteps": {
              "type": "number",
              "minimum": 1,
              "maximum": 1000
            },
            "guidanceScale": {
              "type": "number",
              "minimum": 0,
              "maximum": 100
            },
            "safetyTolerance": {
              "type": "number",
              "minimum": 1,
              "maximum": 6
            },
            "resolution": {
              "type": "string",
              "minLength": 1,
              "maxLength": 64
            },
            "generateAudio": {
              "type": "boolean"
            },
            "inputAssetId": {
              "type": "string",
              "minLength": 1,
              "maxLength": 1024
            },
            "scale": {
              "type": "number",
              "minimum": 0.1,
              "maximum": 16
            },
            "duration": {
              "type": "string",
              "minLength": 1,
              "maxLength": 64
            },
            "aspectRatio": {
              "type": "string",
              "minLength": 1,
              "maxLength": 64
            },
            "paddingTop": {
              "type": "number",
              "minimum": 0,
              "maximum": 10
            },
            "paddingRight": {
              "type": "number",
              "minimum": 0,
              "maximum": 10
            },
            "paddingBottom": {
              "type": "number",
              "minimum": 0,
              "maximum": 10
            },
            "paddingLeft": {
              "type": "number",
              "minimum": 0,
              "maximum": 10
            }
          },
          "required": [
            "operation",
            "modelId",
            "prompt"
          ],
          "additionalProperties": false
        },
        "maxCredits": {
          "type": "integer",
          "minimum": 1,
          "maximum": 1000000
        },
        "imageB64": {
          "type": "string",
          "minLength": 1,
          "maxLength": 7000000
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "input",
        "maxCredits"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "generate_creative_asset",
    "scope": "edit",
    "background": true
  },
  {
    "name": "quorvane_run_smart_mask",
    "description": "Run local Smart Select matte generation or interactive SAM prepare/predict. The request uses the ordinary model/image/cache/prompt contract. Returns a mask asset usable by the editable Smart Select layer. Returns a background job; poll get_job and cancel with cancel_job.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "action": {
          "type": "string",
          "enum": [
            "matte",
            "prepare",
            "predict"
          ]
        },
        "request": {
          "type": "object",
          "properties": {
            "modelId": {
              "type": "string",
              "minLength": 1,
              "maxLength": 128
            },
            "imageB64": {
              "type": "string",
              "minLength": 1,
              "maxLength": 7000000
            },
            "cacheKey": {
              "type": "string",
              "minLength": 1,
              "maxLength": 512
            },
            "assetCacheKey": {
              "type": "string",
              "minLength": 1,
              "maxLength": 512
            },
            "prompts": {
              "type": "array",
              "items": {
                "type": "object",
                "properties": {
                  "id": {
                    "type": "string",
                    "minLength": 1,
                    "maxLength": 1024
                  },
                  "op": {
                    "type": "string",
                    "enum": [
                      "add",
                      "subtract"
                    ]
                  },
                  "x": {
                    "type": "number",
                    "minimum": 0,
                    "maximum": 1
                  },
                  "y": {
                    "type": "number",
                    "minimum": 0,
                    "maximum": 1
                  }
                },
                "required": [
                  "id",
                  "x",
                  "y"
                ],
                "additionalProperties": false
              },
              "maxItems": 256
            }
          },
          "required": [
            "modelId",
            "cacheKey"
          ],
          "additionalProperties": false
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "action",
        "request"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "run_smart_mask",
    "scope": "edit",
    "background": true
  },
  {
    "name": "quorvane_browse_creative_library",
    "description": "Browse creative library.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "source": {
          "type": "string",
          "enum": [
            "bundled",
            "personal",
            "palettes",
            "photos",
            "videos",
            "models"
          ]
        },
        "query": {
          "type": "string",
          "maxLength": 100
        },
        "category": {
          "type": "string",
          "minLength": 1,
          "maxLength": 32
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "source"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "browse_creative_library",
    "scope": "inspect"
  },
  {
    "name": "quorvane_apply_creative_asset",
    "description": "Insert a bundled/personal/stock asset into the composition. For stock photos/videos use an id returned by browse_creative_library; arbitrary download URLs are not accepted. Returns a background job; poll get_job and cancel with cancel_job.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "source": {
          "type": "string",
          "enum": [
            "bundled",
            "personal",
            "stock",
            "models"
          ]
        },
        "id": {
          "type": [
            "string",
            "number"
          ]
        },
        "resolution": {
          "type": "string",
          "minLength": 1,
          "maxLength": 32
        },
        "target": {
          "type": "object",
          "properties": {
            "sceneId": {
              "type": "string",
              "minLength": 1,
              "maxLength": 1024
            },
            "nodeId": {
              "type": "string",
              "minLength": 1,
              "maxLength": 1024
            }
          },
          "required": [
            "sceneId",
            "nodeId"
          ],
          "additionalProperties": false
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "source",
        "id"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "apply_creative_asset",
    "scope": "edit",
    "background": true
  },
  {
    "name": "quorvane_edit_creative_library",
    "description": "Manage personal assets, named palettes or user preset metadata. Built-in presets remain read-only. Add presets with create_preset. Personal asset add reads one path in an approved folder.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "source": {
          "type": "string",
          "enum": [
            "personal",
            "palettes",
            "presets"
          ]
        },
        "action": {
          "type": "string",
          "enum": [
            "add",
            "update",
            "remove",
            "duplicate"
          ]
        },
        "id": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "name": {
          "type": "string",
          "minLength": 1,
          "maxLength": 256
        },
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "stops": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "position": {
                "type": "number",
                "minimum": 0,
                "maximum": 1
              },
              "color": {
                "type": "string",
                "pattern": "^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$"
              },
              "alpha": {
                "type": "number",
                "minimum": 0,
                "maximum": 1
              },
              "interp": {
                "type": "string",
                "enum": [
                  "auto",
                  "linear",
                  "smooth",
                  "step",
                  "ease_in",
                  "ease_out"
                ]
              }
            },
            "required": [
              "position",
              "color"
            ],
            "additionalProperties": false
          },
          "minItems": 2,
          "maxItems": 256
        },
        "updates": {
          "type": "object",
          "properties": {
            "name": {
              "type": "string",
              "minLength": 1,
              "maxLength": 256
            },
            "description": {
              "type": "string",
              "maxLength": 10000
            },
            "category": {
              "type": "string",
              "minLength": 1,
              "maxLength": 256
            },
            "tags": {
              "type": "array",
              "items": {
                "type": "string",
                "minLength": 1,
                "maxLength": 256
              },
              "maxItems": 64
            },
            "stops": {
              "type": "array",
              "items": {
                "type": "object",
                "properties": {
                  "position": {
                    "type": "number",
                    "minimum": 0,
                    "maximum": 1
                  },
                  "color": {
                    "type": "string",
                    "pattern": "^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$"
                  },
                  "alpha": {
                    "type": "number",
                    "minimum": 0,
                    "maximum": 1
                  },
                  "interp": {
                    "type": "string",
                    "enum": [
                      "auto",
                      "linear",
                      "smooth",
                      "step",
                      "ease_in",
                      "ease_out"
                    ]
                  }
                },
                "required": [
                  "position",
                  "color"
                ],
                "additionalProperties": false
              },
              "minItems": 2,
              "maxItems": 256
            }
          },
          "additionalProperties": false
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "source",
        "action"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "edit_creative_library",
    "scope": "edit"
  },
  {
    "name": "quorvane_import_presets",
    "description": "Import editable .qorpres recipes from a file in an approved read folder.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "path"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "import_presets",
    "scope": "edit"
  },
  {
    "name": "quorvane_export_presets",
    "description": "Export selected presets to a new .qorpres file in an approved save folder. Existing files are never overwritten.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "minLength": 1,
          "maxLength": 1024
        },
        "ids": {
          "type": "array",
          "items": {
            "type": "string",
            "minLength": 1,
            "maxLength": 1024
          },
          "minItems": 1,
          "maxItems": 4096
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "path",
        "ids"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "export_presets",
    "scope": "edit"
  },
  {
    "name": "quorvane_get_camera_output_status",
    "description": "Read virtual-camera status without installing or enabling it.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": true,
      "destructiveHint": false,
      "idempotentHint": true,
      "openWorldHint": false
    },
    "method": "get_camera_output_status",
    "scope": "inspect"
  },
  {
    "name": "quorvane_set_camera_output",
    "description": "Enable or stop the existing installed virtual camera through its normal composition-output lifecycle. Does not install an extension or change system permissions.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "enabled": {
          "type": "boolean"
        },
        "operationId": {
          "type": "string",
          "minLength": 1,
          "maxLength": 128
        },
        "expectedRevision": {
          "type": "integer",
          "minimum": 0,
          "maximum": 9007199254740991
        }
      },
      "required": [
        "enabled"
      ],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "data": {}
      },
      "required": [
        "data"
      ],
      "additionalProperties": false
    },
    "annotations": {
      "readOnlyHint": false,
      "destructiveHint": false,
      "idempotentHint": false,
      "openWorldHint": false
    },
    "method": "set_camera_output",
    "scope": "edit"
  }
]
)manifest";

}  // namespace qv::mcp
