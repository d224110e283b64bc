// SPDX-License-Identifier: LGPL-2.1-or-later
// The running object table and item monikers.
#include "Support.h"

#include <platform/rot.h>
#include <platform/system.h>

#include <algorithm>
#include <cwchar>

namespace {

using gm_test::displayNameOf;
using gm_test::Tracked;
using platform::ComPtr;

// Exercises the running object table, which maps item monikers to live objects for the whole
// process. Helpers fetch the table, build a moniker from text and look a name up in the list of
// running objects. Monikers are compared by name, so a newly made one with the same text finds an
// entry registered under another. Register hands out the cookie that Revoke needs, and tests
// withdraw what they register because the table outlives them.
ComPtr<IRunningObjectTable> table() {
  ComPtr<IRunningObjectTable> rot;
  EXPECT_EQ(GetRunningObjectTable(0, rot.put()), S_OK);
  return rot;
}

// The delimiter becomes part of the display name: item(L"alpha") is shown as "!alpha". That is why
// the tests put "!" before the text when they call listed().
ComPtr<IMoniker> item(const wchar_t* text) {
  ComPtr<IMoniker> moniker;
  EXPECT_EQ(CreateItemMoniker(L"!", text, moniker.put()), S_OK);
  return moniker;
}

bool listed(const std::wstring& name) {
  const auto names = platform::runningObjectNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The name the library gives a graph it registers.
std::wstring graphItemText(IUnknown* graph) {
  // The object's address keeps graphs of one process apart, and the process number does so between
  // processes.
  wchar_t text[128];
  std::swprintf(text, 128, L"FilterGraph %08p pid %08x", static_cast<void*>(graph), GetCurrentProcessId());
  return text;
}

TEST(ItemMoniker, NamesDelimiterAndItemAndComparesByName) {
  ComPtr<IMoniker> a = item(L"alpha"), same = item(L"alpha"), other = item(L"beta");
  EXPECT_EQ(displayNameOf(a.get()), L"!alpha");
  EXPECT_EQ(a->IsEqual(same.get()), S_OK);
  EXPECT_EQ(a->IsEqual(other.get()), S_FALSE);
  // Equal monikers have to hash equally, or a table that searches by hash would miss an entry
  // registered through another moniker object.
  DWORD h1 = 0, h2 = 0;
  EXPECT_EQ(a->Hash(&h1), S_OK);
  EXPECT_EQ(same->Hash(&h2), S_OK);
  EXPECT_EQ(h1, h2);

  ComPtr<IMoniker> m;
  EXPECT_EQ(CreateItemMoniker(L"!", nullptr, m.put()), E_INVALIDARG);
  EXPECT_EQ(CreateItemMoniker(L"!", L"x", nullptr), E_POINTER);
}

TEST(RunningObjectTable, OneTablePerProcess) {
  ComPtr<IRunningObjectTable> first = table(), second = table();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(GetRunningObjectTable(0, nullptr), E_POINTER);
}

TEST(RunningObjectTable, RegisterListFindAndRevokeAGraph) {
  ComPtr<IGraphBuilder> graph = gm_test::makeGraph();
  const std::wstring text = graphItemText(graph.get());
  ComPtr<IMoniker> name = item(text.c_str());
  ComPtr<IRunningObjectTable> rot = table();

  DWORD cookie = 0;
  ASSERT_EQ(rot->Register(0, graph.get(), name.get(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_TRUE(listed(L"!" + text));
  EXPECT_EQ(rot->IsRunning(item(text.c_str()).get()), S_OK);

  ComPtr<IUnknown> found;
  ASSERT_EQ(rot->GetObject(item(text.c_str()).get(), found.put()), S_OK);
  // The table returns an IUnknown. Asking it for IGraphBuilder gives pointers of the same
  // interface, which can be compared.
  EXPECT_EQ(found.as<IGraphBuilder>().get(), graph.get());
  ComPtr<IGraphBuilder> bound;
  // Binding goes by the table too: it succeeds while the entry exists and gives MK_E_NOOBJECT
  // after Revoke.
  EXPECT_EQ(name->BindToObject(nullptr, nullptr, IID_IGraphBuilder, bound.putVoid()), S_OK);
  EXPECT_EQ(bound.get(), graph.get());

  ComPtr<IEnumMoniker> running;
  ASSERT_EQ(rot->EnumRunning(running.put()), S_OK);
  bool enumerated = false;
  IMoniker* m = nullptr;
  // Other entries may be running as well, so the loop looks for this name among them instead of
  // expecting a single one.
  while (running->Next(1, &m, nullptr) == S_OK) {
    enumerated |= displayNameOf(m) == L"!" + text;
    m->Release();
  }
  EXPECT_TRUE(enumerated);

  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_FALSE(listed(L"!" + text));
  EXPECT_EQ(rot->IsRunning(name.get()), S_FALSE);
  EXPECT_EQ(rot->GetObject(name.get(), found.put()), MK_E_UNAVAILABLE);
  // A cookie is good for one Revoke; the second finds no entry.
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
  EXPECT_EQ(name->BindToObject(nullptr, nullptr, IID_IGraphBuilder, bound.putVoid()), MK_E_NOOBJECT);
}

TEST(RunningObjectTable, TwoGraphsHaveTwoNamesWithTheSameProcess) {
  ComPtr<IGraphBuilder> g1 = gm_test::makeGraph(), g2 = gm_test::makeGraph();
  ComPtr<IRunningObjectTable> rot = table();
  const std::wstring t1 = graphItemText(g1.get()), t2 = graphItemText(g2.get());
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(rot->Register(0, g1.get(), item(t1.c_str()).get(), &c1), S_OK);
  ASSERT_EQ(rot->Register(0, g2.get(), item(t2.c_str()).get(), &c2), S_OK);
  EXPECT_NE(c1, c2);
  EXPECT_NE(t1, t2);
  EXPECT_TRUE(listed(L"!" + t1));
  EXPECT_TRUE(listed(L"!" + t2));
  wchar_t pid[16];
  std::swprintf(pid, 16, L" pid %08x", GetCurrentProcessId());
  // The tail is " pid " with 5 characters and 8 hexadecimal digits, 13 in all: process 1234 gives
  // " pid 000004d2". Counting from the end avoids relying on how wide the pointer is printed.
  EXPECT_EQ(t1.substr(t1.size() - 13), pid);
  EXPECT_EQ(t2.substr(t2.size() - 13), pid);
  // Revoked by hand so that neither name stays in the table for the tests that follow.
  rot->Revoke(c1);
  rot->Revoke(c2);
}

TEST(RunningObjectTable, PlainEntriesDoNotKeepTheObjectAliveKeepAliveEntriesDo) {
  ComPtr<IRunningObjectTable> rot = table();
  // Declared before the object so that the flag is still there when the object is destroyed.
  std::atomic<bool> destroyed{false};
  DWORD cookie = 0;
  {
    ComPtr<Tracked> object = platform::makeComObject<Tracked>(destroyed);
    // With this flag the table holds a reference of its own. At the end of the block it is the
    // last one, so the object lives until Revoke drops it.
    ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object.get(), item(L"kept").get(), &cookie), S_OK);
  }
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(listed(L"!kept"));
  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_TRUE(destroyed);

  // A graph's own plain entries leave with it.
  std::wstring text;
  {
    ComPtr<IGraphBuilder> graph = gm_test::makeGraph();
    text = graphItemText(graph.get());
    // Flags of 0 take no lasting reference, so the graph is destroyed at the end of the block
    // despite being registered.
    ASSERT_EQ(rot->Register(0, graph.get(), item(text.c_str()).get(), &cookie), S_OK);
    EXPECT_TRUE(listed(L"!" + text));
  }
  EXPECT_FALSE(listed(L"!" + text));
  // The entry went with the graph, which makes its cookie invalid without a Revoke.
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
}

TEST(RunningObjectTable, RefusesBadArguments) {
  ComPtr<IRunningObjectTable> rot = table();
  ComPtr<IGraphBuilder> graph = gm_test::makeGraph();
  // Starts at 5 so that the 0 below shows a refused registration clearing the cookie. Zero is not
  // a valid cookie, as Revoke(0) confirms.
  DWORD cookie = 5;
  EXPECT_EQ(rot->Register(0, nullptr, item(L"x").get(), &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(rot->Register(0, graph.get(), nullptr, &cookie), E_INVALIDARG);
  EXPECT_EQ(rot->Register(0, graph.get(), item(L"x").get(), nullptr), E_POINTER);
  EXPECT_EQ(rot->Revoke(0), E_INVALIDARG);
  EXPECT_EQ(rot->IsRunning(nullptr), E_INVALIDARG);
}

}  // namespace
