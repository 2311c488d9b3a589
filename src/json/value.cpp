/*
 * Copies, compares, searches and destroys a JSON tree whose depth has no bound. The first levels
 * use plain recursion through the containers' own copy constructors and destructors; past the
 * budget, children still to be handled go to a heap list that a loop empties. Copying and
 * destroying share one counter per thread, while comparison passes its remaining levels down as an
 * argument. `shallow_from` prepares a node before `fill_from` gives it children.
 */
#include "json/value.hpp"

#include <utility>

namespace qv::json {

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  Object* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

// A container counts as level 1 itself, so `[[1]]` with one level fails: the outer array waits at
// depth 1 and its array child would be depth 2.
bool Value::nests_within(std::size_t levels) const {
  if (kind_ < Kind::Array) return true;
  if (levels == 0) return false;
  std::vector<std::pair<const Value*, std::size_t>> pending{{this, 1}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    auto visit = [&, depth = depth](const Value& child) {
      if (child.kind_ < Kind::Array) return true;
      if (depth == levels) return false;
      pending.emplace_back(&child, depth + 1);
      return true;
    };
    if (v->kind_ == Kind::Array) {
      for (const Value& e : v->a_)
        if (!visit(e)) return false;
    } else {
      for (const auto& [k, e] : v->o_)
        if (!visit(e)) return false;
    }
  }
  return true;
}

namespace {

// Levels of copying and destroying in progress on this thread by plain recursion.
thread_local int recursion = 0;

struct Recursing {
  Recursing() { ++recursion; }
  ~Recursing() { --recursion; }
};

}  // namespace

void Value::copy_from(const Value& other) {
  // The container copy constructors below come back to this method for their children, and
  // `Recursing` counts those calls. Scalars and strings have no children, so they take this branch
  // at any depth.
  if (other.kind_ < Kind::Array || recursion < recursion_budget) {
    Recursing level;
    switch (other.kind_) {
      case Kind::String:
        new (&s_) std::string(other.s_);
        break;
      case Kind::Array:
        new (&a_) Array(other.a_);
        break;
      case Kind::Object:
        new (&o_) Object(other.o_);
        break;
      default:
        u_ = other.u_;
    }
    kind_ = other.kind_;
    return;
  }
  shallow_from(other);
  try {
    CopyList pending{{this, &other}};
    while (!pending.empty()) {
      const auto [dst, src] = pending.back();
      pending.pop_back();
      dst->fill_from(*src, pending);
    }
  } catch (...) {
    // When copying throws inside a constructor, `~Value` never runs for this object, so the
    // partial tree is freed here. Each node got its kind only after its storage was built, which
    // lets `destroy` rely on it.
    destroy();
    kind_ = Kind::Null;
    throw;
  }
}

void Value::shallow_from(const Value& src) {
  switch (src.kind_) {
    case Kind::String:
      new (&s_) std::string(src.s_);
      break;
    case Kind::Array:
      new (&a_) Array();
      break;
    case Kind::Object:
      new (&o_) Object();
      break;
    default:
      u_ = src.u_;
  }
  kind_ = src.kind_;
}

void Value::fill_from(const Value& src, CopyList& pending) {
  auto child = [&](Value& d, const Value& e) {
    d.shallow_from(e);
    if (e.kind_ >= Kind::Array) pending.emplace_back(&d, &e);
  };
  if (kind_ == Kind::Array) {
    a_.reserve(src.a_.size());  // no reallocation: waiting children keep their addresses
    for (const Value& e : src.a_) child(a_.emplace_back(), e);
  } else {
    o_.reserve(src.o_.size());  // the keys arrive in order and append
    for (const auto& [k, e] : src.o_) child(o_.try_emplace(k).first->second, e);
  }
}

// Moving turns the source element to null, so what stays behind has nothing nested.
void Value::take_nested(std::vector<Value>& out) {
  auto filled = [](const Value& e) {
    return e.kind_ == Kind::Array ? !e.a_.empty() : e.kind_ == Kind::Object && !e.o_.empty();
  };
  if (kind_ == Kind::Array) {
    for (Value& e : a_)
      if (filled(e)) out.push_back(std::move(e));
  } else {
    for (auto& [k, e] : o_)
      if (filled(e)) out.push_back(std::move(e));
  }
}

// `reset` calls this for strings and containers only, so past the string case `kind_` is an array
// or object. The caller must set a new kind afterwards.
void Value::destroy() {
  if (kind_ == Kind::String) {
    s_.~basic_string();
    return;
  }
  if (recursion < recursion_budget) {
    Recursing level;
    if (kind_ == Kind::Array)
      a_.~Array();
    else
      o_.~Object();
    return;
  }
  // Nested containers move out to a list first, so each destructor below meets only scalars
  // and empty containers.
  std::vector<Value> pending;
  take_nested(pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    v.take_nested(pending);
  }
  if (kind_ == Kind::Array)
    a_.~Array();
  else
    o_.~Object();
}

// True means no difference found so far: container pairs met at level 0 are queued unread, and the
// answer holds only once `operator==` has emptied the list.
bool Value::equal(const Value& x, const Value& y, int levels, CompareList& pending) {
  // Numbers of different forms differ: an unsigned 1 is not equal to a double 1.0.
  if (x.kind_ != y.kind_) return false;
  auto child = [&](const Value& a, const Value& b) {
    if (a.kind_ < Kind::Array || levels > 0) return equal(a, b, levels - 1, pending);
    pending.emplace_back(&a, &b);
    return true;
  };
  switch (x.kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return x.b_ == y.b_;
    case Kind::U64:
      return x.u_ == y.u_;
    case Kind::I64:
      return x.i_ == y.i_;
    case Kind::F64:
      return x.d_ == y.d_;
    case Kind::String:
      return x.s_ == y.s_;
    case Kind::Array:
      if (x.a_.size() != y.a_.size()) return false;
      for (std::size_t i = 0; i < x.a_.size(); ++i)
        if (!child(x.a_[i], y.a_[i])) return false;
      return true;
    case Kind::Object:
      if (x.o_.size() != y.o_.size()) return false;
      // Both objects keep their keys in byte order, so equal ones match entry by entry.
      for (auto i = x.o_.begin(), j = y.o_.begin(); i != x.o_.end(); ++i, ++j)
        if (i->first != j->first || !child(i->second, j->second)) return false;
      return true;
  }
  return false;
}

bool operator==(const Value& a, const Value& b) {
  Value::CompareList pending;
  if (!Value::equal(a, b, Value::recursion_budget, pending)) return false;
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (!Value::equal(*x, *y, Value::recursion_budget, pending)) return false;
  }
  return true;
}

}  // namespace qv::json
