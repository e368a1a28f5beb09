// Out-of-line parts of the shading types: the render mesh's storage.
#include "hostsdk/shading.h"

#include <utility>



// Keeps a render mesh's vertices, faces and optional per-vertex float channels in vectors and
// exposes them through raw pointers. Copying, moving, resizing or switching a channel ends in
// syncPointers, which re-derives those pointers from the vectors. Pointers taken earlier may
// dangle after such a change. The context types contribute only defaulted destructors and a node
// lookup that returns null.
ShadeContext::~ShadeContext() = default;
RenderInstance::~RenderInstance() = default;
RenderGlobalContext::~RenderGlobalContext() = default;
RenderInstance* RenderGlobalContext::GetRenderInstance(int nodeId) {
  (void)nodeId;
  return nullptr;
}


Mesh::Mesh() = default;
Mesh::Mesh(const Mesh& other)
    : numVerts(other.numVerts),
      numFaces(other.numFaces),
      vertStore_(other.vertStore_),
      faceStore_(other.faceStore_),
      vdSupport_(other.vdSupport_),
      vdStore_(other.vdStore_),
      vd_(other.vd_) {
  // The copied vd_ entries still point into other's channel storage until this call redirects
  // them.
  syncPointers();
}
Mesh& Mesh::operator=(const Mesh& other) {
  if (this != &other) {
    numVerts = other.numVerts;
    numFaces = other.numFaces;
    vertStore_ = other.vertStore_;
    faceStore_ = other.faceStore_;
    vdSupport_ = other.vdSupport_;
    vdStore_ = other.vdStore_;
    vd_ = other.vd_;
    syncPointers();
  }
  return *this;
}
Mesh::Mesh(Mesh&& other) noexcept { *this = std::move(other); }

Mesh& Mesh::operator=(Mesh&& other) noexcept {
  if (this != &other) {
    numVerts = other.numVerts;
    numFaces = other.numFaces;
    vertStore_ = std::move(other.vertStore_);
    faceStore_ = std::move(other.faceStore_);
    vdSupport_ = std::move(other.vdSupport_);
    vdStore_ = std::move(other.vdStore_);
    vd_ = std::move(other.vd_);
    syncPointers();
    // Leaves other as an empty mesh, with zero counts and null pointers, instead of pointing at
    // storage it gave away.
    other.numVerts = other.numFaces = 0;
    other.vertStore_.clear();
    other.faceStore_.clear();
    other.vdSupport_.clear();
    other.vdStore_.clear();
    other.vd_.clear();
    other.syncPointers();
  }
  return *this;
}

Mesh::~Mesh() = default;

// A negative count becomes 0. Growing from 3 to 5 vertices keeps a supported channel's three
// floats and appends two zeros.
void Mesh::setNumVerts(int n) {
  numVerts = n < 0 ? 0 : n;
  vertStore_.resize(static_cast<size_t>(numVerts));
  for (size_t c = 0; c < vdStore_.size(); ++c) {
    if (vdSupport_[c]) vdStore_[c].resize(static_cast<size_t>(numVerts), 0.0f);
  }
  syncPointers();
}

void Mesh::setNumFaces(int n) {
  numFaces = n < 0 ? 0 : n;
  faceStore_.resize(static_cast<size_t>(numFaces));
  syncPointers();
}

void Mesh::setVDataSupport(int chan, BOOL on) {
  if (chan < 0) return;
  const size_t c = static_cast<size_t>(chan);
  if (c >= vdSupport_.size()) {
    if (!on) return;
    // The three channel vectors grow together, since they share one index: enabling channel 3
    // first makes four entries, with 0 to 2 off.
    vdSupport_.resize(c + 1, false);
    vdStore_.resize(c + 1);
    vd_.resize(c + 1);
  }
  vdSupport_[c] = on != FALSE;
  // Enabling a channel twice keeps its values; disabling swaps in an empty vector, releasing
  // memory that clear() could retain.
  if (on) vdStore_[c].resize(static_cast<size_t>(numVerts), 0.0f);
  else std::vector<float>().swap(vdStore_[c]);
  syncPointers();
}

BOOL Mesh::vDataSupport(int chan) {
  return chan >= 0 && static_cast<size_t>(chan) < vdSupport_.size() && vdSupport_[static_cast<size_t>(chan)];
}

PerData* Mesh::GetVD(int chan) {
  return vDataSupport(chan) ? &vd_[static_cast<size_t>(chan)] : nullptr;
}

// Also null for a supported channel while the mesh has no vertices.
float* Mesh::vertexFloat(int chan) {
  PerData* pd = GetVD(chan);
  return pd ? static_cast<float*>(pd->data) : nullptr;
}

void Mesh::syncPointers() {
  verts = vertStore_.empty() ? nullptr : vertStore_.data();
  faces = faceStore_.empty() ? nullptr : faceStore_.data();
  for (size_t c = 0; c < vd_.size(); ++c) {
    vd_[c].dnum = static_cast<int>(vdStore_[c].size());
    vd_[c].data = vdStore_[c].empty() ? nullptr : vdStore_[c].data();
  }
}
