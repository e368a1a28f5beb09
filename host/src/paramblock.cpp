// Parameter blocks: the descriptor parsed from its tagged list, the block
// that stores values behind the accessor hooks, and the host class through
// which saved blocks are recreated.
#include "hostsdk/paramblock.h"

#include <climits>
#include <cstdio>
#include <cwchar>
#include <stdexcept>

#include "hostsdk/classdesc.h"
#include "hostsdk/ioapi.h"

// Derived destructors call these on the way down, so even a pure interface needs a body here.
PBAccessor::~PBAccessor() = default;
ParamMap2UserDlgProc::~ParamMap2UserDlgProc() = default;
IParamMap2::~IParamMap2() = default;
ParamDlg::~ParamDlg() = default;
IMtlParams::~IMtlParams() = default;
IParamBlock2::~IParamBlock2() = default;

// PBArgReader

namespace {

const char* kindName(PBArg::Kind kind) {
  switch (kind) {
    case PBArg::Int: return "an integer";
    case PBArg::Float: return "a floating-point value";
    case PBArg::Text: return "a text";
    case PBArg::Accessor: return "an accessor";
    case PBArg::UserDlgProc: return "a dialog procedure";
    case PBArg::Pointer: return "a pointer";
  }
  return "an unknown argument";
}

bool isNull(const PBArg& a) { return a.kind == PBArg::Pointer && a.ptr == nullptr; }

// Values from here up are read as tags. The bound, 3221225472, lies above INT_MAX, so no value
// that fits an int can be mistaken for a tag.
constexpr long long kFirstTag = 0xc0000000LL;

// The cast prints a negative number as its 64-bit pattern, so -1 becomes 0x followed by sixteen f
// digits, which still fits the buffer.
std::string hex(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

PBArgReader::PBArgReader(const std::vector<PBArg>& args, std::string context)
    : args_(args), context_(std::move(context)) {}

bool PBArgReader::NextIsTag() const {
  return !AtEnd() && args_[pos_].kind == PBArg::Int && args_[pos_].i >= kFirstTag;
}

// Moves on only when the argument matches. The descriptor's list loop can therefore test for p_end
// and, when it is not there, still read the same argument as a parameter id.
bool PBArgReader::TakeIf(long long v) {
  if (AtEnd() || args_[pos_].kind != PBArg::Int || args_[pos_].i != v) return false;
  ++pos_;
  return true;
}

// The typed readers below fetch their argument here. The position advances only after the kind
// check, and a failure leaves by exception, reporting the argument counted from 1.
const PBArg& PBArgReader::next(const char* what, PBArg::Kind kind) {
  if (AtEnd()) Fail(std::string("the list ends where ") + what + " is expected (missing p_end?)");
  const PBArg& a = args_[pos_];
  // A null pointer stands for any pointer kind.
  const bool pointerKind = kind == PBArg::Text || kind == PBArg::Accessor || kind == PBArg::UserDlgProc;
  if (a.kind != kind && !(pointerKind && isNull(a))) {
    Fail(std::string(what) + " expected, " + kindName(a.kind) + " given (argument " + std::to_string(pos_ + 1) +
         ")");
  }
  ++pos_;
  return a;
}

int PBArgReader::Int(const char* what) {
  const PBArg& a = next(what, PBArg::Int);
  // A tag would fail the range check below as well; testing for it first gives the message that
  // points to a forgotten argument.
  if (a.i >= kFirstTag) Fail(std::string(what) + " expected, tag " + hex(a.i) + " given (missing argument?)");
  if (a.i < INT_MIN || a.i > INT_MAX) Fail(std::string(what) + " " + hex(a.i) + " is out of range");
  return static_cast<int>(a.i);
}

long long PBArgReader::Tag(const char* what) { return next(what, PBArg::Int).i; }

double PBArgReader::Number(const char* what) {
  // Lets a list give a whole number, such as 1, where a floating-point value is wanted. Going
  // through Int keeps its refusal of tags, so a missing number is still noticed.
  if (!AtEnd() && args_[pos_].kind == PBArg::Int) return static_cast<double>(Int(what));
  return next(what, PBArg::Float).f;
}

const MCHAR* PBArgReader::Text(const char* what) {
  const PBArg& a = next(what, PBArg::Text);
  return a.text ? a.text : L"";
}

PBAccessor* PBArgReader::Accessor(const char* what) { return next(what, PBArg::Accessor).accessor; }

ParamMap2UserDlgProc* PBArgReader::DlgProc(const char* what) { return next(what, PBArg::UserDlgProc).dlgProc; }

// Throws and so does not return. Callers count on this and carry on after a check without a return
// of their own.
void PBArgReader::Fail(const std::string& problem) const { throw std::invalid_argument(context_ + ": " + problem); }

// Makes text fit for an exception message: characters outside printable ASCII become '?', and a
// null pointer gives an empty string.
std::string PBArgReader::Narrow(const MCHAR* text) {
  std::string out;
  for (const MCHAR* p = text; p && *p; ++p) out += (*p >= 0x20 && *p < 0x7f) ? static_cast<char>(*p) : '?';
  return out;
}

// ParamBlockDesc2

namespace {

// Reads what follows p_ui: the control type, then arguments whose number and order depend on it.
// ParamMap2Win later uses ctrl_IDs by position, so the order of ids set here matters.
void parseUi(PBArgReader& r, ParamDef& def) {
  def.has_ui = true;
  const int ctrl = r.Int("control type");
  switch (ctrl) {
    case TYPE_INT_COMBOBOX: {
      def.ctrl_type = TYPE_INT_COMBOBOX;
      def.ctrl_IDs = {r.Int("combo box id")};
      const int count = r.Int("combo box item count");
      if (count < 0) r.Fail("combo box item count " + std::to_string(count) + " is negative");
      // The parameter's value is the index into these strings. The count must match the ids that
      // follow: with a count of 3 and two ids, the third read meets the next tag and Int refuses
      // it.
      for (int k = 0; k < count; ++k) def.item_strings.push_back(r.Int("combo box item string id"));
      break;
    }
    case TYPE_SPINNER:
      def.ctrl_type = TYPE_SPINNER;
      def.edit_type = r.Int("spinner edit type");
      // The edit box must come first and the spinner second: the rollup writes text to ctrl_IDs[0]
      // and sends spinner messages to ctrl_IDs[1].
      def.ctrl_IDs.push_back(r.Int("edit box id"));
      def.ctrl_IDs.push_back(r.Int("spinner id"));
      def.scale = static_cast<float>(r.Number("spinner scale"));
      break;
    case TYPE_SINGLECHEKBOX:
      def.ctrl_type = TYPE_SINGLECHEKBOX;
      def.ctrl_IDs = {r.Int("check box id")};
      break;
    default:
      r.Fail("unsupported control type " + std::to_string(ctrl));
  }
}

std::string paramContext(const std::string& block, const ParamDef& def) {
  std::string s = block + ", parameter " + std::to_string(def.ID);
  if (def.int_name.Length() > 0) s += " (\"" + PBArgReader::Narrow(def.int_name.data()) + "\")";
  return s;
}

}  // namespace

// Walks the argument list once, in a fixed order: the reference number if P_AUTO_CONSTRUCT is set,
// five rollup arguments if P_AUTO_UI is set, then the parameters. The flags must agree with the
// list, because they alone decide whether those leading arguments are read.
ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* intName, StringResID localName, ClassDesc2* classDesc,
                                 USHORT blockFlags, const std::vector<PBArg>& args)
    : ID(id), int_name(intName), local_name(localName), cd(classDesc), flags(blockFlags) {
  const std::string block = "parameter block \"" + PBArgReader::Narrow(int_name.data()) + "\"";
  PBArgReader r(args, block);

  if (flags & P_AUTO_CONSTRUCT) ref_no = r.Int("reference number");
  if (flags & P_AUTO_UI) {
    dlg_template = r.Int("rollup dialog template");
    title = r.Int("rollup title string id");
    test_flags = r.Int("rollup test flags");
    rollup_flags = r.Int("rollup flags");
    dlgProc = r.DlgProc("rollup dialog procedure");
  }

  // p_end works on two levels: one closes each parameter and one more closes the list. A list of
  // one parameter thus ends with two in a row, the first taken by the inner loop and the second
  // here.
  while (!r.TakeIf(p_end)) {
    ParamDef def;
    // Until the id and name are known, errors name the parameter by its place in the list, counted
    // from 1.
    r.SetContext(block + ", parameter " + std::to_string(params_.size() + 1) + " of the list");
    const int pid = r.Int("parameter id");
    if (pid < SHRT_MIN || pid > SHRT_MAX) r.Fail("parameter id " + std::to_string(pid) + " does not fit a ParamID");
    def.ID = static_cast<ParamID>(pid);
    def.int_name = r.Text("internal name");
    r.SetContext(paramContext(block, def));
    const int type = r.Int("parameter type");
    // The block stores each value as an int, which serves both of these types.
    if (type != TYPE_INT && type != TYPE_BOOL) r.Fail("unsupported parameter type " + std::to_string(type));
    def.type = static_cast<ParamType2>(type);
    def.flags = r.Int("parameter flags");
    def.local_name = r.Int("local name string id");

    for (bool open = true; open;) {
      const long long tag = r.Tag("a tag");
      switch (tag) {
        case p_default:
          def.def = r.Int("default value");
          break;
        case p_range:
          def.has_range = true;
          def.range_low = r.Int("lower bound");
          def.range_high = r.Int("upper bound");
          // Equal bounds are allowed: 3..3 is a range of one value. The block itself does not
          // apply the range; the rollup uses it as the spinner's limits.
          if (def.range_low > def.range_high) {
            r.Fail("range " + std::to_string(def.range_low) + ".." + std::to_string(def.range_high) + " is empty");
          }
          break;
        case p_accessor:
          def.accessor = r.Accessor("accessor");
          break;
        case p_ui:
          parseUi(r, def);
          break;
        case p_end:
          open = false;
          break;
        default:
          r.Fail("unknown tag " + hex(tag) + (tag < kFirstTag ? " (missing p_end before it?)" : ""));
      }
    }
    // Must run before push_back, or the parameter would find itself. IDtoIndex returns the first
    // match, so a second parameter with the same id could never be reached.
    if (IDtoIndex(def.ID) >= 0) r.Fail("parameter id " + std::to_string(def.ID) + " is declared twice");
    params_.push_back(def);
  }
  r.SetContext(block);
  // Catches a p_end too many: placed after the first of two parameters, it ends the list there and
  // leaves the second one unread.
  if (!r.AtEnd()) r.Fail("arguments follow the p_end that closes the list");

  // Registration comes last because a constructor that throws does not run its destructor.
  // Registered earlier, a faulty list would leave the class descriptor holding a pointer to a dead
  // object.
  if (cd) cd->AddParamBlockDesc(this);
}

ParamBlockDesc2::~ParamBlockDesc2() {
  if (cd) cd->RemoveParamBlockDesc(this);
}

// The result is the declaration position, which ParamBlock2 also uses as the index into its
// values; -1 means the id is not declared.
int ParamBlockDesc2::IDtoIndex(ParamID id) const {
  for (size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].ID == id) return static_cast<int>(i);
  }
  return -1;
}

int ParamBlockDesc2::NameToIndex(const MCHAR* name) const {
  // Parameters without an internal name cannot be addressed by name.
  if (!name || !*name) return -1;
  // Unlike ids, names are not checked for duplicates; the parameter declared first wins.
  for (size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].int_name == name) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into params_, so it is good only while the descriptor lives and that vector is
// unchanged.
const ParamDef* ParamBlockDesc2::GetParamDefByID(ParamID id) const {
  const int index = IDtoIndex(id);
  return index < 0 ? nullptr : &params_[static_cast<size_t>(index)];
}

void ParamBlockDesc2::InvalidateUI(ParamID id, int tabIndex) {
  if (cd) cd->InvalidateUI(this, id, tabIndex);
}

// The block itself

namespace {

// Chunks of a saved block: where its descriptor is found again (the owner
// class's ids and the block id), then the stored values by parameter id.
constexpr USHORT kHeaderChunk = 0x0100;
constexpr USHORT kValuesChunk = 0x0110;
// Fields are written one by one, so no structure padding counts: 14 bytes for the header and 6 for
// each id and value pair. Change these together with the types written in Save.
constexpr ULONG kHeaderBytes = 4 + 4 + 4 + 2;
constexpr ULONG kValueBytes = 2 + 4;

// Writes the bytes of v as they lie in memory; a short write counts as an error even if the stream
// reports success.
template <class T>
IOResult writeValue(ISave* isave, const T& v) {
  ULONG written = 0;
  const IOResult r = isave->Write(&v, sizeof v, &written);
  return r == IO_OK && written == sizeof v ? IO_OK : IO_ERROR;
}

template <class T>
bool readValue(ILoad* iload, T& v) {
  ULONG read = 0;
  return iload->Read(&v, sizeof v, &read) == IO_OK && read == sizeof v;
}

// values_ runs parallel to the descriptor's parameters, one int each, and the two must be replaced
// together. The descriptor and the owner are plain pointers that the block does not delete.
class ParamBlock2 : public IParamBlock2 {
 public:
  // A block without descriptor is the empty block that Load fills.
  ParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) : owner_(owner) { setDesc(desc); }

  // The accessor may change the result but works on a copy, so the stored value stays as it was.
  // An unknown id or a tab other than 0 gives 0, which cannot be told from a stored 0.
  int GetInt(ParamID id, TimeValue t, int tab) override {
    const int index = indexOf(id, tab);
    if (index < 0) return 0;
    PB2Value v;
    v.i = values_[static_cast<size_t>(index)];
    if (PBAccessor* accessor = desc_->GetParamDef(index).accessor) {
      Interval valid = FOREVER;
      accessor->Get(v, GetOwner(), id, tab, t, valid);
    }
    return v.i;
  }

  BOOL SetValue(ParamID id, TimeValue t, int v, int tab) override {
    const int index = indexOf(id, tab);
    if (index < 0) return FALSE;
    PB2Value pv;
    pv.i = v;
    // The accessor runs before the store, so it can correct the value: if it clamps 15 to 10, then
    // 10 is kept. During this call GetInt still reads the old value.
    if (PBAccessor* accessor = desc_->GetParamDef(index).accessor) accessor->Set(pv, GetOwner(), id, tab, t);
    values_[static_cast<size_t>(index)] = pv.i;
    // Set before the message goes out, because BlockRef asks for LastNotifyParamID while handling
    // it, to redraw just that parameter.
    lastNotify_ = id;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return TRUE;
  }

  // The values are not animatable: they hold at every time.
  void GetValidity(TimeValue t, Interval& valid) override {
    (void)t;
    (void)valid;
  }

  ParamID LastNotifyParamID() override { return lastNotify_; }
  ParamBlockDesc2* GetDesc() override { return desc_; }

  // The maker the block was built for while it still references the block,
  // else whoever references it now (a clone's or a loaded block's owner).
  ReferenceMaker* GetOwner() override {
    ReferenceMaker* first = nullptr;
    for (int i = 0; i < NumDependents(); ++i) {
      ReferenceMaker* dep = GetDependent(i);
      // owner_ is compared and not dereferenced, so a maker that has gone away does no harm here.
      // With no dependents the result is null.
      if (dep == owner_) return owner_;
      if (!first) first = dep;
    }
    return first;
  }

  void ResetAll(BOOL updateUI, BOOL callSetHandlers) override {
    if (!desc_) return;
    for (int i = 0; i < desc_->Count(); ++i) {
      const ParamDef& def = desc_->GetParamDef(i);
      PB2Value v;
      v.i = def.def;
      // Without callSetHandlers the default is stored as declared, past the accessor.
      if (callSetHandlers && def.accessor) def.accessor->Set(v, GetOwner(), def.ID, 0, 0);
      values_[static_cast<size_t>(i)] = v.i;
    }
    // -1 stands for the whole block. One message then covers the reset, and a rollup that hears it
    // refreshes all its controls.
    lastNotify_ = -1;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    if (updateUI) desc_->InvalidateUI(-1, -1);
  }

  Class_ID ClassID() override { return PARAMBLOCK2_CLASS_ID; }
  SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }
  void GetClassName(MSTR& s, bool localized) override {
    (void)localized;
    s = L"ParamBlock2";
  }

  RefTargetHandle Clone(RemapDir& remap) override {
    // The copy shares the descriptor but has no owner of its own, so GetOwner reports whichever
    // maker references it first. Values are copied as stored, without passing the accessors.
    auto* copy = new ParamBlock2(desc_, nullptr);
    if (!copy) return nullptr;
    copy->values_ = values_;
    BaseClone(this, copy, remap);
    return copy;
  }

  IOResult Save(ISave* isave) override {
    // The descriptor is saved as the ids of its class plus the block id, so a block whose
    // descriptor has no class could not be found again.
    if (!desc_ || !desc_->cd) return IO_ERROR;
    const ULONG sid = desc_->cd->SuperClassID();
    const Class_ID cid = desc_->cd->ClassID();
    const ULONG cidA = cid.PartA(), cidB = cid.PartB();
    const short blockId = desc_->ID;
    isave->BeginChunk(kHeaderChunk);
    IOResult r = writeValue(isave, sid);
    if (r == IO_OK) r = writeValue(isave, cidA);
    if (r == IO_OK) r = writeValue(isave, cidB);
    if (r == IO_OK) r = writeValue(isave, blockId);
    // Closed before r is examined, so that a failed write still leaves the chunks paired.
    isave->EndChunk();
    if (r != IO_OK) return r;

    isave->BeginChunk(kValuesChunk);
    const ULONG count = static_cast<ULONG>(values_.size());
    r = writeValue(isave, count);
    for (int i = 0; r == IO_OK && i < desc_->Count(); ++i) {
      const short id = desc_->GetParamDef(i).ID;
      // Takes the stored value, not what GetInt would return after the accessor.
      const int value = values_[static_cast<size_t>(i)];
      r = writeValue(isave, id);
      if (r == IO_OK) r = writeValue(isave, value);
    }
    isave->EndChunk();
    return r;
  }

  // Everything is read into a copy first, so a failed load leaves the block
  // as it was. Values are stored as saved; the accessor clamps them on read.
  IOResult Load(ILoad* iload) override {
    ParamBlockDesc2* desc = desc_;
    std::vector<int> values = values_;
    bool haveHeader = false, haveValues = false;
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
      bool ok = true;
      switch (iload->CurChunkID()) {
        case kHeaderChunk:
          ok = !haveHeader && loadHeader(iload, desc, values);
          haveHeader = true;
          break;
        case kValuesChunk:
          // The header has to come first because it supplies the descriptor that turns ids into
          // indexes. A second chunk of either kind is refused.
          ok = haveHeader && !haveValues && loadValues(iload, desc, values);
          haveValues = true;
          break;
        default:  // a chunk of some other version or program: skipped
          break;
      }
      // CloseChunk stands first in the condition, so the chunk is closed even when its content was
      // rejected.
      if (iload->CloseChunk() != IO_OK || !ok) return IO_ERROR;
    }
    // Both chunks are always written: data without its values lost them.
    if (r != IO_END || !haveHeader || !haveValues) return IO_ERROR;
    desc_ = desc;
    values_ = values;
    return IO_OK;
  }

 private:
  void setDesc(ParamBlockDesc2* desc) {
    desc_ = desc;
    values_ = defaults(desc);
  }

  static std::vector<int> defaults(ParamBlockDesc2* desc) {
    std::vector<int> values;
    for (int i = 0; desc && i < desc->Count(); ++i) values.push_back(desc->GetParamDef(i).def);
    return values;
  }

  static bool loadHeader(ILoad* iload, ParamBlockDesc2*& desc, std::vector<int>& values) {
    ULONG sid = 0, cidA = 0, cidB = 0;
    short blockId = 0;
    if (iload->CurChunkLength() < kHeaderBytes) return false;
    if (!readValue(iload, sid) || !readValue(iload, cidA) || !readValue(iload, cidB) || !readValue(iload, blockId)) {
      return false;
    }
    // The cast gives null both for a class that is not registered and for one that is not a
    // ClassDesc2; either way the load fails.
    auto* cd = dynamic_cast<ClassDesc2*>(ClassDirectory::Instance().Find(sid, Class_ID(cidA, cidB)));
    desc = cd ? cd->GetParamBlockDescByID(blockId) : nullptr;
    if (!desc) return false;
    // Starting from the defaults gives parameters absent from the saved values a defined value and
    // sizes the vector for loadValues.
    values = defaults(desc);
    return true;
  }

  // Values of ids the descriptor does not declare are skipped.
  static bool loadValues(ILoad* iload, ParamBlockDesc2* desc, std::vector<int>& values) {
    ULONG count = 0;
    if (!readValue(iload, count)) return false;
    // Computed in 64 bits because a damaged count could wrap in 32: 715827883 values of 6 bytes
    // plus 4 would come out as 6. Three values must give exactly 22.
    const unsigned long long expected = 4ull + static_cast<unsigned long long>(count) * kValueBytes;
    if (iload->CurChunkLength() != expected) return false;
    for (ULONG k = 0; k < count; ++k) {
      short id = 0;
      int value = 0;
      if (!readValue(iload, id) || !readValue(iload, value)) return false;
      const int index = desc->IDtoIndex(id);
      if (index >= 0) values[static_cast<size_t>(index)] = value;
    }
    return true;
  }

  // Parameters hold one value each (no tables): only tab index 0 exists.
  int indexOf(ParamID id, int tab) const {
    if (!desc_ || tab != 0) return -1;
    return desc_->IDtoIndex(id);
  }

  ParamBlockDesc2* desc_ = nullptr;
  ReferenceMaker* owner_;
  std::vector<int> values_;  // by parameter index in the descriptor
  ParamID lastNotify_ = -1;
};

// The host's own class of parameter blocks, through which the scene reader
// recreates saved blocks (Create gives an empty block that Load fills).
class ParamBlock2ClassDesc : public ClassDesc {
 public:
  ParamBlock2ClassDesc() { ClassDirectory::Instance().Add(this); }
  ~ParamBlock2ClassDesc() override { ClassDirectory::Instance().Remove(this); }
  int IsPublic() override { return 0; }
  void* Create(BOOL loading) override {
    (void)loading;
    // Converted to ReferenceTarget* before it becomes void*, so whoever casts it back must use
    // that same type; another base might lie at a different address.
    ReferenceTarget* block = new ParamBlock2(nullptr, nullptr);
    return block;
  }
  const MCHAR* ClassName() override { return L"ParamBlock2"; }
  const MCHAR* NonLocalizedClassName() override { return L"ParamBlock2"; }
  SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }
  Class_ID ClassID() override { return PARAMBLOCK2_CLASS_ID; }
  const MCHAR* Category() override { return L""; }
};

// Its constructor enters the class in the directory during static initialization, and its
// destructor takes it out again.
ParamBlock2ClassDesc gParamBlock2ClassDesc;

}  // namespace

// Passing an owner does not make it reference the block. The caller still has to set the
// reference, and until some maker does, GetOwner returns null.
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* pdesc, ReferenceMaker* owner) {
  if (!pdesc) return nullptr;
  return new ParamBlock2(pdesc, owner);
}
