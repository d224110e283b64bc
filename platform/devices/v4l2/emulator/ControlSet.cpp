// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/emulator/ControlSet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::v4l2::emu {

namespace {

// Keeps an emulated device's controls in a vector sorted by id and answers the control ioctls from
// it, returning 0 or an errno. Lookups are binary searches, so the order set up in the constructor
// must hold for the object's life. Writes pass through one validation step that adjusts or refuses
// the value before it is stored. The inactive and grabbed flags are worked out whenever they are
// reported, from the auto control's current value and the streaming state, so changing either
// needs no update of other entries.
constexpr std::uint32_t kNextFlags = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;

std::uint32_t classOf(std::uint32_t id) { return V4L2_CTRL_ID2CLASS(id); }

// Longer names are cut to N - 1 characters so that the field stays NUL-terminated.
template <class Char, std::size_t N>
void copyName(Char (&out)[N], const std::string& name) {
  std::memset(out, 0, N);
  std::memcpy(out, name.data(), std::min(name.size(), N - 1));
}

// What VIDIOC_QUERYCTRL and VIDIOC_QUERY_EXT_CTRL have in common, in the widths of either
// (`q` cleared first): a control class has no step, a menu steps by one.
template <class Query>
void fillQuery(Query& q, const Control& c, std::uint32_t flags) {
  std::memset(&q, 0, sizeof q);
  q.id = c.id;
  q.type = c.type;
  copyName(q.name, c.name);
  q.minimum = static_cast<decltype(q.minimum)>(c.minimum);
  q.maximum = static_cast<decltype(q.maximum)>(c.maximum);
  q.step = c.type == V4L2_CTRL_TYPE_CTRL_CLASS ? 0
           : c.type == V4L2_CTRL_TYPE_MENU     ? 1
                                               : static_cast<decltype(q.step)>(c.step);
  q.default_value = static_cast<decltype(q.default_value)>(c.defaultValue);
  q.flags = flags;
}

}  // namespace

ControlSet::ControlSet(std::vector<Control> controls) {
  for (Control& c : controls) {
    Entry e;
    // Every control starts at its default, which isn't validated here.
    e.value = c.defaultValue;
    e.control = std::move(c);
    controls_.push_back(std::move(e));
  }
  // find() relies on this order, and the loop below already calls it.
  std::sort(controls_.begin(), controls_.end(),
            [](const Entry& a, const Entry& b) { return a.control.id < b.control.id; });
  // The framework marks the auto control of a cluster: writing it changes another's flags.
  for (Entry& e : controls_)
    if (e.control.autoControl != 0)
      if (Entry* a = find(e.control.autoControl)) a->control.flags |= V4L2_CTRL_FLAG_UPDATE;
}

const ControlSet::Entry* ControlSet::find(std::uint32_t id) const {
  auto it = std::lower_bound(controls_.begin(), controls_.end(), id,
                             [](const Entry& e, std::uint32_t v) { return e.control.id < v; });
  return it != controls_.end() && it->control.id == id ? &*it : nullptr;
}

ControlSet::Entry* ControlSet::find(std::uint32_t id) {
  return const_cast<Entry*>(static_cast<const ControlSet*>(this)->find(id));
}

// The search with NEXT_CTRL is strictly greater than the id, which itself need not exist: 0 with
// the flag gives the first control.
const ControlSet::Entry* ControlSet::queried(std::uint32_t id) const {
  const std::uint32_t next = id & kNextFlags;
  if (next == 0) return find(id);
  // There are no compound controls: NEXT_COMPOUND alone finds nothing.
  if (!(next & V4L2_CTRL_FLAG_NEXT_CTRL)) return nullptr;
  const std::uint32_t after = id & ~kNextFlags;
  for (const Entry& e : controls_)
    if (e.control.id > after) return &e;
  return nullptr;
}

// Gain, for instance, is inactive while Gain, Automatic is 1. An auto control missing from the set
// leaves its manual control active.
std::uint32_t ControlSet::flagsOf(const Entry& e) const {
  std::uint32_t flags = e.control.flags;
  if (e.control.autoControl != 0) {
    std::int64_t autoValue = 0;
    if (value(e.control.autoControl, autoValue) &&
        std::find(e.control.inactiveWhenAuto.begin(), e.control.inactiveWhenAuto.end(), autoValue) !=
            e.control.inactiveWhenAuto.end())
      flags |= V4L2_CTRL_FLAG_INACTIVE;
  }
  if (e.control.grabbedWhileStreaming && streaming_) flags |= V4L2_CTRL_FLAG_GRABBED;
  return flags;
}

// `v` is both input and result; on an error the caller must not store it.
int ControlSet::validate(const Entry& e, std::int64_t& v) const {
  const Control& c = e.control;
  switch (c.type) {
    case V4L2_CTRL_TYPE_BOOLEAN:
      v = v != 0;
      return 0;
    case V4L2_CTRL_TYPE_MENU:
      // With a range of 0 to 3 and items 1 and 3, writing 4 is ERANGE and writing 2 is EINVAL.
      if (v < c.minimum || v > c.maximum) return ERANGE;
      for (const MenuItem& m : c.menu)
        if (m.index == v) return 0;
      return EINVAL;
    case V4L2_CTRL_TYPE_INTEGER: {
      // A step of zero or less would break the division below.
      const std::int64_t step = c.step > 0 ? c.step : 1;
      v = std::clamp(v, c.minimum, c.maximum);
      // Rounds to the nearest step counted from the minimum: with minimum 0 and step 5, 13 becomes
      // (13 + 2) / 5 * 5 = 15 and 12 becomes 10.
      v = c.minimum + (v - c.minimum + step / 2) / step * step;
      // Rounding can pass a maximum that lies off the grid: for 0 to 10 by 4, 10 rounds to 12 and
      // drops back to 8.
      if (v > c.maximum) v -= step;
      return 0;
    }
    default:
      return EINVAL;
  }
}

bool ControlSet::value(std::uint32_t id, std::int64_t& v) const {
  const Entry* e = find(id);
  if (e == nullptr) return false;
  v = e->value;
  return true;
}

// The flags are the computed ones, so switching an auto control also shows up as a change on its
// manual control.
std::vector<ControlSet::State> ControlSet::snapshot() const {
  std::vector<State> out;
  out.reserve(controls_.size());
  for (const Entry& e : controls_) out.push_back({e.control.id, e.value, flagsOf(e)});
  return out;
}

void ControlSet::fillEvent(std::uint32_t id, std::uint32_t changes, v4l2_event& event) const {
  const Entry* e = find(id);
  std::memset(&event, 0, sizeof event);
  event.type = V4L2_EVENT_CTRL;
  event.id = id;
  // An unknown id still yields a control event, with the rest zeroed.
  if (e == nullptr) return;
  const Control& c = e->control;
  event.u.ctrl.changes = changes;
  event.u.ctrl.type = c.type;
  event.u.ctrl.value = static_cast<__s32>(e->value);
  event.u.ctrl.flags = flagsOf(*e);
  event.u.ctrl.minimum = static_cast<__s32>(c.minimum);
  event.u.ctrl.maximum = static_cast<__s32>(c.maximum);
  event.u.ctrl.step = c.type == V4L2_CTRL_TYPE_CTRL_CLASS ? 0
                      : c.type == V4L2_CTRL_TYPE_MENU     ? 1
                                                          : static_cast<__s32>(c.step);
  event.u.ctrl.default_value = static_cast<__s32>(c.defaultValue);
}

int ControlSet::queryControl(v4l2_queryctrl& q) const {
  const Entry* e = queried(q.id);
  if (e == nullptr) return EINVAL;
  // Clearing `q` is harmless by now, as the entry has been found. The id written back is the found
  // control's, which lets a caller add the NEXT flag again and go on.
  fillQuery(q, e->control, flagsOf(*e));
  return 0;
}

int ControlSet::queryExtControl(v4l2_query_ext_ctrl& q) const {
  const Entry* e = queried(q.id);
  if (e == nullptr) return EINVAL;
  const Control& c = e->control;
  fillQuery(q, c, flagsOf(*e));
  q.elem_size = c.type == V4L2_CTRL_TYPE_CTRL_CLASS ? 0 : 4;
  q.elems = 1;
  return 0;
}

int ControlSet::queryMenu(v4l2_querymenu& m) const {
  const Entry* e = find(m.id);
  if (e == nullptr || e->control.type != V4L2_CTRL_TYPE_MENU) return EINVAL;
  // Both keys are saved because the structure is cleared before the answer is filled in.
  const std::uint32_t id = m.id;
  const std::uint32_t index = m.index;
  // The index is widened to 64 bits, so a large unsigned one can't turn negative and match. Items
  // outside the control's range count as absent.
  for (const MenuItem& item : e->control.menu)
    if (item.index == static_cast<std::int64_t>(index) && item.index >= e->control.minimum &&
        item.index <= e->control.maximum) {
      std::memset(&m, 0, sizeof m);
      m.id = id;
      m.index = index;
      std::memcpy(m.name, item.name.data(), std::min(item.name.size(), sizeof m.name - 1));
      return 0;
    }
  return EINVAL;
}

int ControlSet::getControl(v4l2_control& c) const {
  const Entry* e = find(c.id);
  if (e == nullptr) return EINVAL;
  if (e->control.flags & V4L2_CTRL_FLAG_WRITE_ONLY) return EACCES;
  c.value = static_cast<__s32>(e->value);
  return 0;
}

int ControlSet::setControl(v4l2_control& c) {
  Entry* e = find(c.id);
  if (e == nullptr) return EINVAL;
  if (e->control.flags & V4L2_CTRL_FLAG_READ_ONLY) return EACCES;
  std::int64_t v = c.value;
  // Validation precedes the grabbed check, so a bad menu index on a grabbed control answers with
  // the validation error and not EBUSY.
  if (int err = validate(*e, v)) return err;
  if (flagsOf(*e) & V4L2_CTRL_FLAG_GRABBED) return EBUSY;
  e->value = v;
  // The caller sees the value as stored, after clamping and rounding.
  c.value = static_cast<__s32>(v);
  return 0;
}

// Works in two passes: the first resolves and checks every control, the second can no longer fail
// and does the reading or writing.
int ControlSet::extControls(unsigned long request, v4l2_ext_controls& cs) {
  const bool get = request == VIDIOC_G_EXT_CTRLS;
  const bool set = request == VIDIOC_S_EXT_CTRLS;
  const std::uint32_t which = cs.which;
  const bool byClass =
      which != V4L2_CTRL_WHICH_CUR_VAL && which != V4L2_CTRL_WHICH_DEF_VAL && which != V4L2_CTRL_WHICH_REQUEST_VAL;
  if (which == V4L2_CTRL_WHICH_REQUEST_VAL) return EINVAL;  // no request API
  if (which == V4L2_CTRL_WHICH_DEF_VAL && !get) return EINVAL;
  // In V4L2 a class's own control has the class number with the lowest bit set, so a class counts
  // as present only if that control is in the set.
  if (byClass && find(which | 1) == nullptr) return EINVAL;
  // Set before the early returns below: an index equal to the count blames no single control. A
  // call with no controls ends here and merely tests `which`.
  cs.error_idx = cs.count;
  if (cs.count == 0) return 0;
  if (cs.controls == nullptr) return EFAULT;

  // Check every control first, as the framework does; a failed write writes nothing.
  std::vector<std::int64_t> values(cs.count);
  // The pointers stay valid through both passes because nothing adds to or removes from controls_.
  std::vector<Entry*> entries(cs.count);
  for (std::uint32_t i = 0; i < cs.count; ++i) {
    v4l2_ext_control& c = cs.controls[i];
    Entry* e = entries[i] = find(c.id);
    int err = 0;
    if (e == nullptr || (byClass && classOf(c.id) != classOf(which)))
      err = EINVAL;
    else if (e->control.flags & (get ? V4L2_CTRL_FLAG_WRITE_ONLY : V4L2_CTRL_FLAG_READ_ONLY))
      err = EACCES;
    if (err == 0 && !get) {
      values[i] = c.value;
      err = validate(*e, values[i]);
      // A try skips this check, so it can succeed on a control that a set would refuse while
      // streaming.
      if (err == 0 && set && (flagsOf(*e) & V4L2_CTRL_FLAG_GRABBED)) err = EBUSY;
    }
    if (err != 0) {
      // Only a try names the control; a get or set answers the count (nothing was read or
      // written).
      cs.error_idx = request == VIDIOC_TRY_EXT_CTRLS ? i : cs.count;
      return err;
    }
  }
  for (std::uint32_t i = 0; i < cs.count; ++i) {
    v4l2_ext_control& c = cs.controls[i];
    Entry* e = entries[i];
    if (get) {
      c.value = static_cast<__s32>(which == V4L2_CTRL_WHICH_DEF_VAL ? e->control.defaultValue : e->value);
    } else {
      // A try also hands back the adjusted value but leaves the stored one alone. If an id is
      // listed twice in a set, the later value remains.
      c.value = static_cast<__s32>(values[i]);
      if (set) e->value = values[i];
    }
  }
  return 0;
}

}  // namespace platform::v4l2::emu
