// Direct3D 11-shaped device, immediate context, resources, views, states and
// shaders on OpenGL 4.5 core. Our own declarations, with the documented values.
//
// Shaders: the "bytecode" handed to Create*Shader is GLSL 4.50 source text.
//   - vertex inputs are matched by name to the input layout: "<SEMANTIC><index>"
//     (e.g. TEXCOORD1) or, for index 0, "<SEMANTIC>" alone;
//   - uniform blocks use std140 with layout(binding = b) for register b<b>;
//     members are placed at the caller's offsets (layout(offset = n) where needed);
//   - samplers use layout(binding = t) for register t<t>; they take sampler state
//     s<t>, or s<n> when the uniform's name ends in "_s<n>";
//   - stream output captures the outputs named "<SEMANTIC><index>";
//   - a buffer view (D3D11_SRV_DIMENSION_BUFFER) is a samplerBuffer at its
//     register, read with texelFetch.
// Row 0 of every texture and render target is the top row.
#pragma once
#include <cstdint>

#include "platform/gfx/dxgi.h"

// Declares the descriptors, flag values and abstract interfaces through which a caller drives a
// Direct3D 11-style pipeline. D3D11CreateDevice hands back a device and its immediate context; the
// device turns filled descriptors into resources, views, state objects, shaders and queries, and
// the context binds those and then draws, copies, maps or clears. Textures reach shaders and the
// output merger through views, while vertex, index, constant and stream-output buffers are bound
// directly. Bindings are state of the context that carries over from call to call, so a draw
// depends on whatever was set before it. Descriptor defaults mostly follow Direct3D's default
// states, so a caller need only change the fields that differ.
enum D3D_FEATURE_LEVEL : UINT {
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_9_2 = 0x9200,
  D3D_FEATURE_LEVEL_9_3 = 0x9300,
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  // The major version sits in bits 12 to 15 and the minor in bits 8 to 11: 0xa100 gives 10 and 1.
  // Plain numeric comparison therefore orders the levels.
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
  D3D_FEATURE_LEVEL_11_1 = 0xb100,
  D3D_FEATURE_LEVEL_12_0 = 0xc000,
  D3D_FEATURE_LEVEL_12_1 = 0xc100,
};

// In Direct3D, UNKNOWN is the type that goes with an explicit adapter. D3D11CreateDevice below
// takes a null adapter, the case in which Direct3D expects one of the other types.
enum D3D_DRIVER_TYPE : UINT {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
};

// Lists use separate vertices for each primitive, while strips reuse the previous ones: 6 vertices
// make 2 triangles as a list but 4 as a strip. The _ADJ forms also carry neighbouring vertices for
// a geometry shader, so one triangle of an adjacency list takes 6 vertices.
enum D3D11_PRIMITIVE_TOPOLOGY : UINT {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
  D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
  D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
  D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ = 10,
  D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ = 11,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ = 12,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ = 13,
};

constexpr UINT D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1;
constexpr UINT D3D11_CREATE_DEVICE_DEBUG = 0x2;
constexpr UINT D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20;
constexpr UINT D3D11_SDK_VERSION = 7;

enum D3D11_USAGE : UINT { D3D11_USAGE_DEFAULT = 0, D3D11_USAGE_IMMUTABLE = 1, D3D11_USAGE_DYNAMIC = 2, D3D11_USAGE_STAGING = 3 };
// Bits to be combined with |. A view or binding of a given kind needs its bit present when the
// resource is created: a texture that is rendered to and then sampled needs 0x20 | 0x8 = 0x28.
enum D3D11_BIND_FLAG : UINT {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_STREAM_OUTPUT = 0x10,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_DEPTH_STENCIL = 0x40,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
};
enum D3D11_CPU_ACCESS_FLAG : UINT { D3D11_CPU_ACCESS_WRITE = 0x10000, D3D11_CPU_ACCESS_READ = 0x20000 };
enum D3D11_RESOURCE_MISC_FLAG : UINT {
  D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1,
  D3D11_RESOURCE_MISC_SHARED = 0x2,
  D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4,
  D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS = 0x20,
  D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40,
};
// These are modes, not bits, although READ | WRITE happens to equal READ_WRITE. WRITE_DISCARD |
// READ would be 4 | 1 = 5, which is WRITE_NO_OVERWRITE, so compare with == rather than testing
// with &.
enum D3D11_MAP : UINT {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  // DISCARD gives up the old contents, so the whole range in use must be written again.
  // NO_OVERWRITE keeps them, on the caller's promise not to touch data that earlier draws may
  // still be reading. The usual pattern appends with NO_OVERWRITE and wraps round with DISCARD.
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};
constexpr UINT D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000;
enum D3D11_CLEAR_FLAG : UINT { D3D11_CLEAR_DEPTH = 0x1, D3D11_CLEAR_STENCIL = 0x2 };
// Used as AlignedByteOffset to place an element straight after the previous one in its slot: after
// a three-float element at offset 0, the next lands at 12. The two constants below have the same
// bits but belong to other parameters, rasterizedStream and sampleMask.
constexpr UINT D3D11_APPEND_ALIGNED_ELEMENT = 0xffffffff;
constexpr UINT D3D11_SO_NO_RASTERIZED_STREAM = 0xffffffff;
constexpr UINT D3D11_DEFAULT_SAMPLE_MASK = 0xffffffff;
constexpr float D3D11_FLOAT32_MAX = 3.402823466e+38f;

constexpr UINT D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
// The usable registers are t0 to t15, so start + n in the *SetShaderResources calls has to stay
// within 16. Code written for Direct3D's larger range must be renumbered.
constexpr UINT D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 16;  // 128 in Direct3D; 16 here
constexpr UINT D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT = 16;
constexpr UINT D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT = 16;
// D3D11_BLEND_DESC::RenderTarget spells this count as a literal 8, so the two have to change
// together.
constexpr UINT D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;
constexpr UINT D3D11_SO_BUFFER_SLOT_COUNT = 4;
constexpr UINT D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE = 16;

// The values follow Direct3D's numbering, hence the gap at 2. Buffers and 2D textures are the
// resource kinds that have an interface in this header.
enum D3D11_RESOURCE_DIMENSION : UINT {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
};

// ByteWidth is the total size in bytes, not an element count. Direct3D wants it to be a multiple
// of 16 for constant buffers: a block with 20 bytes of members is created with 32.
// StructureByteStride matters for buffers with the STRUCTURED misc flag.
struct D3D11_BUFFER_DESC {
  UINT ByteWidth = 0;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
  UINT StructureByteStride = 0;
};

// Each mip of each array slice is one subresource, numbered mip + slice * MipLevels. With 5
// levels, mip 2 of slice 3 is 2 + 3 * 5 = 17. The subresource arguments of Map, UpdateSubresource
// and the copy calls use this index.
struct D3D11_TEXTURE2D_DESC {
  UINT Width = 0;
  UINT Height = 0;
  // In Direct3D, 0 asks for the full chain down to 1x1, which is 9 levels for a 256x64 texture.
  // The default of 1 means no smaller mips.
  UINT MipLevels = 1;
  // A cube map is an array of 6 faces together with the TEXTURECUBE misc flag.
  UINT ArraySize = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
};

// Initial contents for one subresource. For a texture, Direct3D reads an array of these, one per
// subresource in index order, so mips of slice 0 come before those of slice 1.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem = nullptr;
  // Bytes from the start of one row to the next, including padding: a tightly packed row of 100
  // four-byte texels gives 400. For block-compressed formats it spans a row of blocks. Buffers
  // have no rows and do not need it.
  UINT SysMemPitch = 0;
  UINT SysMemSlicePitch = 0;
};

// Filled in by Map and good until the matching Unmap; pData must not be kept past that call.
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData = nullptr;
  // This may be larger than width times texel size, so step from row to row by RowPitch and copy
  // just the used bytes of each row. One memcpy of the whole image is right only when both pitches
  // match.
  UINT RowPitch = 0;
  UINT DepthPitch = 0;
};

// A half-open region: right, bottom and back lie one past the end. A 16x8 area at (4, 2) has left
// 4, right 20, top 2, bottom 10, and for 2D data front 0, back 1. There are no default values, so
// set all six; back equal to front makes the box empty.
struct D3D11_BOX {
  UINT left, top, front, right, bottom, back;
};

// Width and Height start at 0, so a default viewport covers nothing. The depth range starts at the
// usual 0 to 1.
struct D3D11_VIEWPORT {
  FLOAT TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
};

// right and bottom are exclusive, so the width is right - left and the default rectangle is empty.
// It takes effect as a scissor when the bound rasterizer state has ScissorEnable set.
struct D3D11_RECT {
  INT left = 0, top = 0, right = 0, bottom = 0;
};
using RECT = D3D11_RECT;

// --- views -------------------------------------------------------------------
enum D3D11_SRV_DIMENSION : UINT {
  D3D11_SRV_DIMENSION_UNKNOWN = 0,
  D3D11_SRV_DIMENSION_BUFFER = 1,
  D3D11_SRV_DIMENSION_TEXTURE2D = 4,
  D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
  D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
  D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY = 7,
};
// The view dimension enums are numbered separately. TEXTURE2D is 4 here and for shader resource
// views but 3 for depth-stencil views, so a value cannot be cast from one enum to another.
enum D3D11_RTV_DIMENSION : UINT {
  D3D11_RTV_DIMENSION_UNKNOWN = 0,
  D3D11_RTV_DIMENSION_TEXTURE2D = 4,
  D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
  D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
  D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
};
enum D3D11_DSV_DIMENSION : UINT {
  D3D11_DSV_DIMENSION_UNKNOWN = 0,
  D3D11_DSV_DIMENSION_TEXTURE2D = 3,
  D3D11_DSV_DIMENSION_TEXTURE2DARRAY = 4,
  D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
  D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY = 6,
};
enum D3D11_UAV_DIMENSION : UINT { D3D11_UAV_DIMENSION_UNKNOWN = 0, D3D11_UAV_DIMENSION_BUFFER = 1 };

// Both fields count elements of the view's format, not bytes. With a 16-byte format, FirstElement
// 16 starts at byte 256 of the buffer.
struct D3D11_BUFFER_SRV { UINT FirstElement; UINT NumElements; };
// Mip numbers are those of the texture, and the shader sees MostDetailedMip as its level 0. In
// Direct3D a MipLevels of 0xffffffff means all levels from there to the smallest.
struct D3D11_TEX2D_SRV { UINT MostDetailedMip; UINT MipLevels; };
struct D3D11_TEX2D_ARRAY_SRV { UINT MostDetailedMip; UINT MipLevels; UINT FirstArraySlice; UINT ArraySize; };
struct D3D11_TEX2DMS_SRV { UINT Unused; };
struct D3D11_TEX2DMS_ARRAY_SRV { UINT FirstArraySlice; UINT ArraySize; };
// ViewDimension tells which union arm is meant. The union has no initializer of its own, so
// declaring a descriptor without braces leaves the arms indeterminate: set ViewDimension and every
// field of its arm. In Direct3D an UNKNOWN format takes the format of the resource, which does not
// work for typeless resources.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_SRV_DIMENSION ViewDimension = D3D11_SRV_DIMENSION_UNKNOWN;
  union {
    D3D11_BUFFER_SRV Buffer;
    D3D11_TEX2D_SRV Texture2D;
    D3D11_TEX2D_ARRAY_SRV Texture2DArray;
    D3D11_TEX2DMS_SRV Texture2DMS;
    D3D11_TEX2DMS_ARRAY_SRV Texture2DMSArray;
  };
};

// A target view selects a single mip, unlike a shader resource view, which covers a range. The
// array form adds the slices that a geometry shader can choose between.
struct D3D11_TEX2D_RTV { UINT MipSlice; };
struct D3D11_TEX2D_ARRAY_RTV { UINT MipSlice; UINT FirstArraySlice; UINT ArraySize; };
struct D3D11_TEX2DMS_ARRAY_RTV { UINT FirstArraySlice; UINT ArraySize; };
// As with the shader resource view, ViewDimension selects the arm and the arm must be filled.
// TEXTURE2DMS needs no arm, since a multisampled texture has a single mip and nothing is left to
// choose.
struct D3D11_RENDER_TARGET_VIEW_DESC {
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_RTV_DIMENSION ViewDimension = D3D11_RTV_DIMENSION_UNKNOWN;
  union {
    D3D11_TEX2D_RTV Texture2D;
    D3D11_TEX2D_ARRAY_RTV Texture2DArray;
    D3D11_TEX2DMS_ARRAY_RTV Texture2DMSArray;
  };
};

struct D3D11_TEX2D_DSV { UINT MipSlice; };
struct D3D11_TEX2D_ARRAY_DSV { UINT MipSlice; UINT FirstArraySlice; UINT ArraySize; };
struct D3D11_DEPTH_STENCIL_VIEW_DESC {
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_DSV_DIMENSION ViewDimension = D3D11_DSV_DIMENSION_UNKNOWN;
  // Zero gives an ordinary writable view. Direct3D uses this field for read-only depth or stencil,
  // which lets the same texture be sampled while it is bound for testing.
  UINT Flags = 0;
  union {
    D3D11_TEX2D_DSV Texture2D;
    D3D11_TEX2D_ARRAY_DSV Texture2DArray;
  };
};

struct D3D11_BUFFER_UAV { UINT FirstElement; UINT NumElements; UINT Flags; };
// For byte-addressed access. Direct3D pairs it with a typeless 32-bit format and a buffer created
// with the ALLOW_RAW_VIEWS misc flag; elements are then 4 bytes each.
constexpr UINT D3D11_BUFFER_UAV_FLAG_RAW = 0x1;
// Buffers are the only kind of view here, so Buffer is a plain member rather than a union arm, and
// its braces zero it by default.
struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_UAV_DIMENSION ViewDimension = D3D11_UAV_DIMENSION_UNKNOWN;
  D3D11_BUFFER_UAV Buffer{};
};

// --- states ------------------------------------------------------------------
enum D3D11_FILTER : UINT {
  // The value is built from bits: 0x1 is linear between mips, 0x4 linear magnification, 0x10
  // linear minification. So 0x11 is linear min and mip with point mag, and 0x15 is linear in all
  // three. ANISOTROPIC adds 0x40 to 0x15, and the comparison filter adds 0x80.
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1,
  D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x4,
  D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x5,
  D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
  D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
  D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D11_FILTER_ANISOTROPIC = 0x55,
  D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR = 0x95,
};
enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4,
  D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};
// The value minus 1 is a three-bit set of accepted outcomes: 1 for less, 2 for equal, 4 for
// greater. LESS_EQUAL is (1 | 2) + 1 = 4 and NOT_EQUAL is (1 | 4) + 1 = 6. OpenGL's comparison
// constants run in the same order from GL_NEVER. Zero is not a valid function.
enum D3D11_COMPARISON_FUNC : UINT {
  D3D11_COMPARISON_NEVER = 1,
  D3D11_COMPARISON_LESS = 2,
  D3D11_COMPARISON_EQUAL = 3,
  D3D11_COMPARISON_LESS_EQUAL = 4,
  D3D11_COMPARISON_GREATER = 5,
  D3D11_COMPARISON_NOT_EQUAL = 6,
  D3D11_COMPARISON_GREATER_EQUAL = 7,
  D3D11_COMPARISON_ALWAYS = 8,
};
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  D3D11_TEXTURE_ADDRESS_MODE AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
  D3D11_TEXTURE_ADDRESS_MODE AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
  D3D11_TEXTURE_ADDRESS_MODE AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  FLOAT MipLODBias = 0;
  UINT MaxAnisotropy = 1;
  // This matters only with a comparison filter, where the sampler returns the filtered result of
  // depth tests instead of texel values.
  D3D11_COMPARISON_FUNC ComparisonFunc = D3D11_COMPARISON_NEVER;
  FLOAT BorderColor[4] = {1, 1, 1, 1};
  // The default range from -max to +max leaves the level of detail unclamped. Setting MaxLOD to 0
  // instead holds sampling to the most detailed mip of the view.
  FLOAT MinLOD = -D3D11_FLOAT32_MAX;
  FLOAT MaxLOD = D3D11_FLOAT32_MAX;
};

// Factors for result = source * SrcBlend op destination * DestBlend. With SRC_ALPHA and
// INV_SRC_ALPHA, source 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5. Direct3D does not accept
// the _COLOR factors in the alpha fields.
enum D3D11_BLEND : UINT {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_COLOR = 3,
  D3D11_BLEND_INV_SRC_COLOR = 4,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
  D3D11_BLEND_DEST_ALPHA = 7,
  D3D11_BLEND_INV_DEST_ALPHA = 8,
  D3D11_BLEND_DEST_COLOR = 9,
  D3D11_BLEND_INV_DEST_COLOR = 10,
  D3D11_BLEND_SRC_ALPHA_SAT = 11,
  // Takes the constant passed to OMSetBlendState, so that value can vary between draws without a
  // new state object.
  D3D11_BLEND_BLEND_FACTOR = 14,
  D3D11_BLEND_INV_BLEND_FACTOR = 15,
  // The SRC1 factors read a second colour output of the pixel shader, for dual-source blending
  // into a single render target.
  D3D11_BLEND_SRC1_COLOR = 16,
  D3D11_BLEND_INV_SRC1_COLOR = 17,
  D3D11_BLEND_SRC1_ALPHA = 18,
  D3D11_BLEND_INV_SRC1_ALPHA = 19,
};
// SUBTRACT is source minus destination and REV_SUBTRACT is destination minus source. MIN and MAX
// compare the unscaled colours, so the blend factors have no effect on them.
enum D3D11_BLEND_OP : UINT {
  D3D11_BLEND_OP_ADD = 1,
  D3D11_BLEND_OP_SUBTRACT = 2,
  D3D11_BLEND_OP_REV_SUBTRACT = 3,
  D3D11_BLEND_OP_MIN = 4,
  D3D11_BLEND_OP_MAX = 5,
};
enum D3D11_COLOR_WRITE_ENABLE : UINT {
  D3D11_COLOR_WRITE_ENABLE_RED = 1,
  D3D11_COLOR_WRITE_ENABLE_GREEN = 2,
  D3D11_COLOR_WRITE_ENABLE_BLUE = 4,
  D3D11_COLOR_WRITE_ENABLE_ALPHA = 8,
  D3D11_COLOR_WRITE_ENABLE_ALL = 15,
};
// The defaults replace the destination: blending is off, and the factors ONE and ZERO would give
// the same result if it were on.
struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable = 0;
  D3D11_BLEND SrcBlend = D3D11_BLEND_ONE;
  D3D11_BLEND DestBlend = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOp = D3D11_BLEND_OP_ADD;
  D3D11_BLEND SrcBlendAlpha = D3D11_BLEND_ONE;
  D3D11_BLEND DestBlendAlpha = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOpAlpha = D3D11_BLEND_OP_ADD;
  // This mask applies even when BlendEnable is 0. It combines the channel bits, so red and alpha
  // alone are 1 | 8 = 9, and 0 leaves the target unchanged.
  std::uint8_t RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
};
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable = 0;
  // While this is 0, RenderTarget[0] governs all bound targets and entries 1 to 7 are ignored. Set
  // it before giving targets different blending or write masks.
  BOOL IndependentBlendEnable = 0;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

enum D3D11_FILL_MODE : UINT { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : UINT { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };
struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode = D3D11_FILL_SOLID;
  D3D11_CULL_MODE CullMode = D3D11_CULL_BACK;
  // With 0, triangles that are clockwise on screen face front, which is Direct3D's convention.
  // OpenGL starts out with the opposite winding, and flipping an image vertically reverses it too,
  // so culling and the two stencil faces depend on this being carried over correctly.
  BOOL FrontCounterClockwise = 0;
  INT DepthBias = 0;
  FLOAT DepthBiasClamp = 0;
  FLOAT SlopeScaledDepthBias = 0;
  BOOL DepthClipEnable = 1;
  // Off by default, so rectangles given to RSSetScissorRects do nothing until a state with this
  // set is bound.
  BOOL ScissorEnable = 0;
  BOOL MultisampleEnable = 0;
  BOOL AntialiasedLineEnable = 0;
};

enum D3D11_DEPTH_WRITE_MASK : UINT { D3D11_DEPTH_WRITE_MASK_ZERO = 0, D3D11_DEPTH_WRITE_MASK_ALL = 1 };
// The _SAT forms stop at the ends of the 8-bit range while plain INCR and DECR wrap: from 255,
// INCR_SAT stays at 255 and INCR goes to 0. REPLACE stores the stencilRef given to
// OMSetDepthStencilState.
enum D3D11_STENCIL_OP : UINT {
  D3D11_STENCIL_OP_KEEP = 1,
  D3D11_STENCIL_OP_ZERO = 2,
  D3D11_STENCIL_OP_REPLACE = 3,
  D3D11_STENCIL_OP_INCR_SAT = 4,
  D3D11_STENCIL_OP_DECR_SAT = 5,
  D3D11_STENCIL_OP_INVERT = 6,
  D3D11_STENCIL_OP_INCR = 7,
  D3D11_STENCIL_OP_DECR = 8,
};
// One of the three operations runs for each sample: StencilFailOp if the stencil test fails,
// StencilDepthFailOp if it passes but depth fails, StencilPassOp if both pass. The defaults pass
// everything and change nothing.
struct D3D11_DEPTH_STENCILOP_DESC {
  D3D11_STENCIL_OP StencilFailOp = D3D11_STENCIL_OP_KEEP;
  D3D11_STENCIL_OP StencilDepthFailOp = D3D11_STENCIL_OP_KEEP;
  D3D11_STENCIL_OP StencilPassOp = D3D11_STENCIL_OP_KEEP;
  D3D11_COMPARISON_FUNC StencilFunc = D3D11_COMPARISON_ALWAYS;
};
struct D3D11_DEPTH_STENCIL_DESC {
  // In Direct3D, turning this off stops depth writes as well as the test. To write depth
  // unconditionally, keep it on and use D3D11_COMPARISON_ALWAYS.
  BOOL DepthEnable = 1;
  D3D11_DEPTH_WRITE_MASK DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  D3D11_COMPARISON_FUNC DepthFunc = D3D11_COMPARISON_LESS;
  BOOL StencilEnable = 0;
  // Applied to both the reference and the stored value before comparing: with mask 0x0f, reference
  // 0x13 equals stored 0x23 because both reduce to 3. StencilWriteMask separately limits which
  // bits an operation may change.
  std::uint8_t StencilReadMask = 0xff;
  std::uint8_t StencilWriteMask = 0xff;
  D3D11_DEPTH_STENCILOP_DESC FrontFace;
  D3D11_DEPTH_STENCILOP_DESC BackFace;
};

enum D3D11_INPUT_CLASSIFICATION : UINT { D3D11_INPUT_PER_VERTEX_DATA = 0, D3D11_INPUT_PER_INSTANCE_DATA = 1 };
// Describes one vertex attribute. No field has a default, so all seven must be given. SemanticName
// and SemanticIndex together form the shader input name, for example TEXCOORD and 1 for TEXCOORD1.
struct D3D11_INPUT_ELEMENT_DESC {
  const char* SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D11_INPUT_CLASSIFICATION InputSlotClass;
  // The number of instances drawn before moving to the next element; with 2, instances 0 and 1
  // share element 0. Direct3D requires 0 for per-vertex data.
  UINT InstanceDataStepRate;
};

// Entries for one OutputSlot are laid out in the order given, with 4 bytes per component. A
// three-component position, a gap of 1 and a two-component coordinate put the coordinate at byte
// 16.
struct D3D11_SO_DECLARATION_ENTRY {
  UINT Stream;
  const char* SemanticName;  // null: a gap of ComponentCount components
  UINT SemanticIndex;
  // First component captured, 0 for x to 3 for w. Start 1 with count 2 captures y and z, so the
  // sum must not exceed 4.
  std::uint8_t StartComponent;
  std::uint8_t ComponentCount;
  std::uint8_t OutputSlot;
};

// The kind decides what GetData writes: a 64-bit sample count for OCCLUSION, a BOOL for the
// predicate, and the structure below for SO_STATISTICS. An EVENT has no start in Direct3D; it is
// issued with End alone.
enum D3D11_QUERY : UINT {
  D3D11_QUERY_EVENT = 0,
  D3D11_QUERY_OCCLUSION = 1,
  D3D11_QUERY_OCCLUSION_PREDICATE = 6,
  D3D11_QUERY_SO_STATISTICS = 7,
};
struct D3D11_QUERY_DESC {
  D3D11_QUERY Query = D3D11_QUERY_EVENT;
  UINT MiscFlags = 0;
};
// If PrimitivesStorageNeeded exceeds NumPrimitivesWritten, the output buffers were too small. The
// first number then tells how large they have to be for a second pass.
struct D3D11_QUERY_DATA_SO_STATISTICS {
  UINT64 NumPrimitivesWritten;
  UINT64 PrimitivesStorageNeeded;
};
// Asks GetData not to submit pending commands. A loop that waits with this flag alone may not
// finish, since the End it waits for may still be queued; call Flush first.
constexpr UINT D3D11_ASYNC_GETDATA_DONOTFLUSH = 0x1;

enum D3D11_FEATURE : UINT { D3D11_FEATURE_THREADING = 0, D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS = 4 };
// Output block for CheckFeatureSupport with the matching D3D11_FEATURE value. In Direct3D the size
// argument must be exactly the sizeof of this structure.
struct D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS {
  BOOL ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x;
};
struct D3D11_FEATURE_DATA_THREADING {
  BOOL DriverConcurrentCreates;
  BOOL DriverCommandLists;
};
// Bits returned together by CheckFormatSupport, to be tested with &. A format that can be a 2D
// texture, sampled and rendered to has at least 0x20 | 0x200 | 0x4000 = 0x4220 set.
enum D3D11_FORMAT_SUPPORT : UINT {
  D3D11_FORMAT_SUPPORT_BUFFER = 0x1,
  D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER = 0x2,
  D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER = 0x4,
  D3D11_FORMAT_SUPPORT_SO_BUFFER = 0x8,
  D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
  D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200,
  D3D11_FORMAT_SUPPORT_MIP = 0x1000,
  D3D11_FORMAT_SUPPORT_MIP_AUTOGEN = 0x2000,
  D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
  D3D11_FORMAT_SUPPORT_BLENDABLE = 0x8000,
  D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000,
  D3D11_FORMAT_SUPPORT_CPU_LOCKABLE = 0x20000,
  D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE = 0x40000,
  D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET = 0x200000,
};

// --- interfaces ----------------------------------------------------------------
struct ID3D11Device;
// This type and the next are declared but not defined, so they serve just as pointer types in the
// shader calls. Callers without class linkage pass null, with an instance count of 0.
struct ID3D11ClassLinkage;
struct ID3D11ClassInstance;

// Each interface declares its own Iid, which hides the one inherited from its base. A new
// interface that left it out would silently answer to its base's id in code that reads T::Iid.
struct ID3D11DeviceChild : IUnknown {
  static constexpr IID Iid{0x1841e5c8, 0x16b0, 0x489b, {0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae}};
  // By COM convention, the interface pointer written here carries a reference that the caller must
  // release. The same holds for GetResource and the Get calls of the context that return objects.
  virtual void GetDevice(ID3D11Device** device) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {
  static constexpr IID Iid{0xdc8e63f3, 0xd12b, 0x4952, {0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d}};
  // Lets code holding a plain ID3D11Resource find out whether it is a buffer or a texture before
  // converting the pointer and calling the GetDesc of that type.
  virtual void GetType(D3D11_RESOURCE_DIMENSION* dim) = 0;
};

struct ID3D11Buffer : ID3D11Resource {
  static constexpr IID Iid{0x48570b85, 0xd1ee, 0x4fcd, {0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37}};
  virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
  static constexpr IID Iid{0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
  virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
  static constexpr IID Iid{0x839d1216, 0xbb2e, 0x412b, {0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1}};
  // Returns the resource behind the view. A caller that has just a view can reach the texture's
  // size through this, then GetType and GetDesc.
  virtual void GetResource(ID3D11Resource** resource) = 0;
};
struct ID3D11ShaderResourceView : ID3D11View {
  static constexpr IID Iid{0xb0e06fe0, 0x8192, 0x4e1a, {0xb1, 0xca, 0x36, 0xd7, 0x41, 0x47, 0x10, 0xb2}};
  virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};
struct ID3D11RenderTargetView : ID3D11View {
  static constexpr IID Iid{0xdfdba067, 0x0b8d, 0x4865, {0x87, 0x5b, 0xd7, 0xb4, 0x51, 0x6c, 0xc1, 0x64}};
  virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};
struct ID3D11DepthStencilView : ID3D11View {
  static constexpr IID Iid{0x9fdac92a, 0x1876, 0x48c3, {0xaf, 0xad, 0x25, 0xb9, 0x4f, 0x84, 0xa9, 0xb6}};
  virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;
};
struct ID3D11UnorderedAccessView : ID3D11View {
  static constexpr IID Iid{0x28acf509, 0x7f5c, 0x48f6, {0x86, 0x11, 0xf3, 0x16, 0x01, 0x0a, 0x63, 0x80}};
  virtual void GetDesc(D3D11_UNORDERED_ACCESS_VIEW_DESC* desc) = 0;
};

struct ID3D11SamplerState : ID3D11DeviceChild {
  static constexpr IID Iid{0xda6fea51, 0x564c, 0x4487, {0x98, 0x10, 0xf0, 0xd0, 0xf9, 0xb4, 0xe3, 0xa5}};
  virtual void GetDesc(D3D11_SAMPLER_DESC* desc) = 0;
};
struct ID3D11BlendState : ID3D11DeviceChild {
  static constexpr IID Iid{0x75b68faa, 0x347d, 0x4159, {0x8f, 0x45, 0xa0, 0x64, 0x0f, 0x01, 0xcd, 0x9a}};
  virtual void GetDesc(D3D11_BLEND_DESC* desc) = 0;
};
struct ID3D11RasterizerState : ID3D11DeviceChild {
  static constexpr IID Iid{0x9bb4ab81, 0xab1a, 0x4d8f, {0xb5, 0x06, 0xfc, 0x04, 0x20, 0x0b, 0x6e, 0xe7}};
  virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;
};
struct ID3D11DepthStencilState : ID3D11DeviceChild {
  static constexpr IID Iid{0x03823efb, 0x8d8f, 0x4e1c, {0x9a, 0xa2, 0xf6, 0x4b, 0xb2, 0xcb, 0xfd, 0xf1}};
  virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;
};
// Adds no methods, like the three shader interfaces below. The contents cannot be queried, so a
// caller that needs the element list later has to keep it.
struct ID3D11InputLayout : ID3D11DeviceChild {
  static constexpr IID Iid{0xe4819ddc, 0x4cf0, 0x4025, {0xbd, 0x26, 0x5d, 0xe8, 0x2a, 0x3e, 0x07, 0xb7}};
};
struct ID3D11VertexShader : ID3D11DeviceChild {
  static constexpr IID Iid{0x3b301d64, 0xd678, 0x4289, {0x88, 0x97, 0x22, 0xf8, 0x92, 0x8b, 0x72, 0xf3}};
};
struct ID3D11GeometryShader : ID3D11DeviceChild {
  static constexpr IID Iid{0x38325b96, 0xeffb, 0x4022, {0xba, 0x02, 0x2e, 0x79, 0x5b, 0x70, 0x27, 0x5c}};
};
struct ID3D11PixelShader : ID3D11DeviceChild {
  static constexpr IID Iid{0xea82e40d, 0x51dc, 0x4f33, {0x93, 0xd4, 0xdb, 0x7c, 0x91, 0x25, 0xae, 0x8c}};
};
struct ID3D11Asynchronous : ID3D11DeviceChild {
  static constexpr IID Iid{0x4b35d0cd, 0x1e15, 0x4258, {0x9c, 0x98, 0x1b, 0x13, 0x33, 0xf6, 0xdd, 0x3b}};
  // The number of bytes GetData writes for this object, and so the smallest buffer to pass to it.
  virtual UINT GetDataSize() = 0;
};
struct ID3D11Query : ID3D11Asynchronous {
  static constexpr IID Iid{0xd6c00747, 0x87b7, 0x425e, {0xb8, 0x4d, 0x44, 0xd1, 0x08, 0x56, 0x0a, 0xfd}};
  virtual void GetDesc(D3D11_QUERY_DESC* desc) = 0;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
  // DeviceContext1 to DeviceContext3 are aliases of this type and therefore share this id: asking
  // for any of them asks for the same interface.
  static constexpr IID Iid{0xc0bfa96c, 0xe089, 0x44fb, {0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda}};
  // shader stages
  virtual void VSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) = 0;
  // Slots start to start + n - 1 are replaced and the others keep their views. A null entry clears
  // its slot, which is needed before the same texture is bound as a render target, since Direct3D
  // does not allow both at once.
  virtual void VSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) = 0;
  virtual void VSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* samplers) = 0;
  virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* inst, UINT ninst) = 0;
  virtual void GSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) = 0;
  virtual void GSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) = 0;
  virtual void GSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* samplers) = 0;
  // Null turns the geometry stage off. A shader left bound from an earlier pass would otherwise
  // also process later draws.
  virtual void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* inst, UINT ninst) = 0;
  virtual void PSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) = 0;
  virtual void PSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) = 0;
  virtual void PSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* samplers) = 0;
  virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* inst, UINT ninst) = 0;
  // The Get calls exist to save bindings and restore them later. Each non-null pointer returned
  // holds a reference to release after restoring, or the object leaks.
  virtual void VSGetConstantBuffers(UINT start, UINT n, ID3D11Buffer** buffers) = 0;
  virtual void VSGetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView** views) = 0;
  virtual void VSGetSamplers(UINT start, UINT n, ID3D11SamplerState** samplers) = 0;
  virtual void VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance** inst, UINT* ninst) = 0;
  virtual void GSGetConstantBuffers(UINT start, UINT n, ID3D11Buffer** buffers) = 0;
  virtual void GSGetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView** views) = 0;
  virtual void GSGetSamplers(UINT start, UINT n, ID3D11SamplerState** samplers) = 0;
  virtual void GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance** inst, UINT* ninst) = 0;
  virtual void PSGetConstantBuffers(UINT start, UINT n, ID3D11Buffer** buffers) = 0;
  virtual void PSGetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView** views) = 0;
  virtual void PSGetSamplers(UINT start, UINT n, ID3D11SamplerState** samplers) = 0;
  virtual void PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance** inst, UINT* ninst) = 0;
  // input assembler
  virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
  // The three arrays run in parallel with n entries each. Strides and offsets are in bytes and
  // belong to the binding, not to the input layout, so changing the vertex format usually means
  // changing both.
  virtual void IASetVertexBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers, const UINT* strides,
                                  const UINT* offsets) = 0;
  // offset is in bytes, whereas startIndex in the draw calls counts indices. With 16-bit indices,
  // offset 12 and startIndex 3 begin reading at byte 18.
  virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
  virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void IAGetInputLayout(ID3D11InputLayout** layout) = 0;
  virtual void IAGetVertexBuffers(UINT start, UINT n, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) = 0;
  virtual void IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) = 0;
  virtual void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) = 0;
  // stream output
  virtual void SOSetTargets(UINT n, ID3D11Buffer* const* targets, const UINT* offsets) = 0;
  virtual void SOGetTargets(UINT n, ID3D11Buffer** targets) = 0;
  // rasterizer and output merger
  virtual void RSSetState(ID3D11RasterizerState* state) = 0;
  virtual void RSSetViewports(UINT n, const D3D11_VIEWPORT* viewports) = 0;
  virtual void RSSetScissorRects(UINT n, const D3D11_RECT* rects) = 0;
  virtual void RSGetState(ID3D11RasterizerState** state) = 0;
  // n goes in as the capacity of the array and comes back as a count. Set it before each call,
  // since the previous call may have changed it.
  virtual void RSGetViewports(UINT* n, D3D11_VIEWPORT* viewports) = 0;
  virtual void RSGetScissorRects(UINT* n, D3D11_RECT* rects) = 0;
  // Replaces the whole set: in Direct3D, targets from n upwards are unbound, and so is the depth
  // view when dsv is null. To change one target, pass the others again.
  virtual void OMSetRenderTargets(UINT n, ID3D11RenderTargetView* const* rtvs, ID3D11DepthStencilView* dsv) = 0;
  virtual void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) = 0;
  virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) = 0;
  virtual void OMGetRenderTargets(UINT n, ID3D11RenderTargetView** rtvs, ID3D11DepthStencilView** dsv) = 0;
  virtual void OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sampleMask) = 0;
  virtual void OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencilRef) = 0;
  // drawing
  virtual void Draw(UINT vertexCount, UINT startVertex) = 0;
  // baseVertex is added to each index after it is read, so several meshes can share one vertex
  // buffer: with baseVertex 100, an index of 2 fetches vertex 102. It is signed, but the sum must
  // not be negative.
  virtual void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) = 0;
  virtual void DrawInstanced(UINT vertexCountPerInstance, UINT instanceCount, UINT startVertex,
                             UINT startInstance) = 0;
  virtual void DrawIndexedInstanced(UINT indexCountPerInstance, UINT instanceCount, UINT startIndex,
                                    INT baseVertex, UINT startInstance) = 0;
  // Draws what stream output last wrote to the buffer now bound as vertex buffer 0, taking the
  // vertex count from that capture. The buffer has to be removed from the stream-output targets
  // first.
  virtual void DrawAuto() = 0;
  // resources
  virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  // Must match an earlier successful Map of the same resource and subresource, and come before the
  // GPU uses the data.
  virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  // In Direct3D a null box means the whole subresource, and data points at the first element of
  // the box, not of the resource. Dynamic and immutable resources cannot be updated this way;
  // dynamic ones go through Map.
  virtual void UpdateSubresource(ID3D11Resource* dst, UINT dstSubresource, const D3D11_BOX* box,
                                 const void* data, UINT rowPitch, UINT depthPitch) = 0;
  // Copies all subresources, so both resources need the same type, size, mip count and array size,
  // with compatible formats. Use CopySubresourceRegion for parts.
  virtual void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) = 0;
  virtual void CopySubresourceRegion(ID3D11Resource* dst, UINT dstSubresource, UINT dstX, UINT dstY, UINT dstZ,
                                     ID3D11Resource* src, UINT srcSubresource, const D3D11_BOX* srcBox) = 0;
  // Averages a multisampled source into a single-sample destination of the same size. format says
  // how to read the samples, which matters when the textures are typeless.
  virtual void ResolveSubresource(ID3D11Resource* dst, UINT dstSubresource, ID3D11Resource* src,
                                  UINT srcSubresource, DXGI_FORMAT format) = 0;
  // Fills the smaller mips covered by the view from its most detailed one. Direct3D requires a
  // texture made with the GENERATE_MIPS misc flag and both the render-target and shader-resource
  // bind flags.
  virtual void GenerateMips(ID3D11ShaderResourceView* view) = 0;
  // By Direct3D's rules a clear covers the whole view regardless of scissor, viewport or write
  // masks. OpenGL clears obey the scissor and masks, so this difference matters to any change in
  // this call. The view does not have to be bound.
  virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) = 0;
  virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, std::uint8_t stencil) = 0;
  // queries
  virtual void Begin(ID3D11Asynchronous* async) = 0;
  virtual void End(ID3D11Asynchronous* async) = 0;
  // Returns S_FALSE while the result is not ready. That counts as success to SUCCEEDED, so compare
  // with S_OK before reading data.
  virtual HRESULT GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) = 0;
  // Returns every binding to its default, including shaders, targets and viewports. It also drops
  // the references those bindings held, which matters before resizing or shutdown.
  virtual void ClearState() = 0;
  virtual void Flush() = 0;
  // ID3D11DeviceContext1: drops the contents of a view (a hint; nothing is done).
  virtual void DiscardView(ID3D11View* view) = 0;
};
using ID3D11DeviceContext1 = ID3D11DeviceContext;
using ID3D11DeviceContext2 = ID3D11DeviceContext;
using ID3D11DeviceContext3 = ID3D11DeviceContext;

struct ID3D11Device : IUnknown {
  // Device1 to Device3 are aliases of this interface, so they share this id.
  static constexpr IID Iid{0xdb6f6ddb, 0xac77, 0x4e88, {0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40}};
  // init may be null for a buffer filled later, but an immutable one needs its data here because
  // it cannot be written afterwards.
  virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                               ID3D11Buffer** buffer) = 0;
  virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                                  ID3D11Texture2D** texture) = 0;
  virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                           ID3D11ShaderResourceView** view) = 0;
  virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                            ID3D11UnorderedAccessView** view) = 0;
  virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                         ID3D11RenderTargetView** view) = 0;
  virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                         ID3D11DepthStencilView** view) = 0;
  // Takes the vertex shader's source because elements are matched to its inputs by name. The
  // layout can be used with other vertex shaders whose inputs agree with it.
  virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT n, const void* vsSource,
                                    SIZE_T size, ID3D11InputLayout** layout) = 0;
  virtual HRESULT CreateVertexShader(const void* source, SIZE_T size, ID3D11ClassLinkage* linkage,
                                     ID3D11VertexShader** shader) = 0;
  virtual HRESULT CreateGeometryShader(const void* source, SIZE_T size, ID3D11ClassLinkage* linkage,
                                       ID3D11GeometryShader** shader) = 0;
  // entries name the outputs to capture and strides gives the bytes per vertex for each output
  // slot. Pass D3D11_SO_NO_RASTERIZED_STREAM as rasterizedStream to capture without drawing any
  // pixels.
  virtual HRESULT CreateGeometryShaderWithStreamOutput(const void* source, SIZE_T size,
                                                       const D3D11_SO_DECLARATION_ENTRY* entries, UINT nEntries,
                                                       const UINT* strides, UINT nStrides, UINT rasterizedStream,
                                                       ID3D11ClassLinkage* linkage,
                                                       ID3D11GeometryShader** shader) = 0;
  virtual HRESULT CreatePixelShader(const void* source, SIZE_T size, ID3D11ClassLinkage* linkage,
                                    ID3D11PixelShader** shader) = 0;
  virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
  virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) = 0;
  virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
  virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
  virtual HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) = 0;
  virtual HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) = 0;
  // A count of 0 in levels means the format does not support that many samples. Otherwise
  // SampleDesc.Quality may run from 0 to levels - 1.
  virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* levels) = 0;
  virtual HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) = 0;
  virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
  virtual UINT GetCreationFlags() = 0;
  // S_OK while the device is working; a failure code means that its objects are lost and have to
  // be created again on a new device.
  virtual HRESULT GetDeviceRemovedReason() = 0;
  // Returns the device's one immediate context, not a new one, so all callers share the same
  // bindings. The pointer carries a reference to release.
  virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
};
using ID3D11Device1 = ID3D11Device;
using ID3D11Device2 = ID3D11Device;
using ID3D11Device3 = ID3D11Device;

// Creates a device and its immediate context. adapter must be null (the GL
// implementation in use is the one adapter); levels null means 11.0, 10.1, 10.0.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT nLevels, UINT sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
