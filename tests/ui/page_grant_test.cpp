// The page grant of the built manifest: which shell operations the page of window `main` may use.

#include "ui/page_grant.hpp"

#include <gtest/gtest.h>

#include "ui/manifest.hpp"

namespace brelqadin {
namespace {

using Kind = GrantVerdict::Kind;

// With build_app_manifest({}), label "main" gets the listed window and dialog operations plus
// shell:open, and every other label is refused; "main2" being refused shows the label is not
// matched by prefix. Names outside the known operation form (no prefix, "Window" in the wrong
// case, nothing after the colon) come back as not_shell_operation rather than refused.
TEST(PageGrant, AllowsTheGrantedOperationsOnWindowMainOnly) {
  const AppManifest m = build_app_manifest({});
  struct Case {
    std::string label, name;
    Kind kind;
  } cases[] = {
      {"main", "window:minimize", Kind::allowed},
      {"main", "window:maximize", Kind::allowed},
      {"main", "window:unmaximize", Kind::allowed},
      {"main", "window:close", Kind::allowed},
      {"main", "window:is_maximized", Kind::allowed},
      {"main", "window:start_dragging", Kind::allowed},
      {"main", "dialog:confirm", Kind::allowed},
      {"main", "dialog:message", Kind::allowed},
      {"main", "dialog:open", Kind::allowed},
      {"main", "dialog:save", Kind::allowed},
      {"settings", "dialog:open", Kind::refused},
      {"main", "shell:open", Kind::allowed},
      {"main", "window:set_size", Kind::refused},
      {"main", "window:set_title", Kind::refused},
      {"main", "window:hide", Kind::refused},
      {"settings", "window:minimize", Kind::refused},
      {"main2", "window:close", Kind::refused},
      {"main", "app_version", Kind::not_shell_operation},
      {"main", "Window:minimize", Kind::not_shell_operation},
      {"main", "window:", Kind::not_shell_operation},
  };
  for (const auto& c : cases) {
    const GrantVerdict v = check_shell_operation(m.grant, c.label, c.name);
    EXPECT_EQ(v.kind, c.kind) << c.label << " " << c.name;
    // A refusal's text must contain both the operation name and the permission that permission_for
    // maps it to; the exact wording is pinned in the dialog test below.
    if (v.kind == Kind::refused) {
      EXPECT_NE(v.refusal.find(c.name), std::string::npos) << v.refusal;
      EXPECT_NE(v.refusal.find(std::string(permission_for(c.name))), std::string::npos) << v.refusal;
    }
  }
}

// The windows list takes glob patterns: "ma*" matches "main" and "mast" but not "other". Each
// permission entry unlocks only the operation it names, so allow-close permits window:close and
// leaves window:minimize refused, and the verdict also carries the HostOp the host is to run.
TEST(PageGrant, AnOperationIsOnlyAsAllowedAsItsGrantEntry) {
  PagePermissions grant;
  grant.windows = {"ma*"};
  grant.permissions = {"core:window:allow-close"};
  EXPECT_EQ(check_shell_operation(grant, "main", "window:close").kind, Kind::allowed);
  EXPECT_EQ(check_shell_operation(grant, "main", "window:close").op, HostOp::close);
  EXPECT_EQ(check_shell_operation(grant, "mast", "window:close").kind, Kind::allowed);
  EXPECT_EQ(check_shell_operation(grant, "main", "window:minimize").kind, Kind::refused);
  EXPECT_EQ(check_shell_operation(grant, "other", "window:close").kind, Kind::refused);
  grant.permissions.push_back("core:window:allow-set-size");
  // Known to the shell but not offered by it: still refused.
  EXPECT_EQ(check_shell_operation(grant, "main", "window:set_size").kind, Kind::refused);
}

// "dialog:default" stands for dialog:message alone: confirm, open, save and any window operation
// stay refused, and the window pattern still applies, so label "other" is refused even for the
// message.
TEST(PageGrant, TheDialogDefaultSetHoldsTheMessageOnly) {
  PagePermissions grant;
  grant.windows = {"main"};
  grant.permissions = {"dialog:default"};
  EXPECT_EQ(check_shell_operation(grant, "main", "dialog:message").kind, Kind::allowed);
  EXPECT_EQ(check_shell_operation(grant, "main", "dialog:message").op, HostOp::message);
  for (const char* name : {"dialog:confirm", "dialog:open", "dialog:save", "window:close"})
    EXPECT_EQ(check_shell_operation(grant, "main", name).kind, Kind::refused) << name;
  EXPECT_EQ(check_shell_operation(grant, "other", "dialog:message").kind, Kind::refused);

  // Assigning replaces the whole list, so dialog:message loses its entry; core:default does not
  // bring it back, and the refusal reads "<operation> not allowed on window <label>: the page
  // grant lacks <permission>".
  grant.permissions = {"dialog:allow-open", "dialog:allow-save", "core:default"};
  EXPECT_EQ(check_shell_operation(grant, "main", "dialog:open").op, HostOp::open_file);
  EXPECT_EQ(check_shell_operation(grant, "main", "dialog:save").op, HostOp::save_file);
  const GrantVerdict v = check_shell_operation(grant, "main", "dialog:message");
  EXPECT_EQ(v.kind, Kind::refused);
  EXPECT_EQ(v.refusal,
            "dialog:message not allowed on window main: the page grant lacks dialog:allow-message");
}

// The result carries either a manifest or an error text. The checks require exactly four stored
// page files, a single window whose label is main_window_pattern(), and a window_icon that is
// itself a key of the asset table.
TEST(Manifest, IsBuiltOnItsOwnThreadWithEveryStoredPageFile) {
  auto m = build_manifest_on_thread(embedded_page_assets());
  // ASSERT rather than EXPECT, because every later line dereferences m and must not run when the
  // build failed.
  ASSERT_TRUE(m.has_value()) << m.error();
  ASSERT_EQ(m->assets.size(), 4u);
  for (const char* key : {"/index.html", "/app.js", "/assets/brelq-icon.svg", "/assets/brelqadin-icon.svg"})
    EXPECT_EQ(m->assets.count(key), 1u) << key;
  ASSERT_EQ(m->windows.size(), 1u);
  EXPECT_EQ(m->windows.front().label, main_window_pattern());
  EXPECT_EQ(m->assets.count(m->window_icon), 1u);
}

}  // namespace
}  // namespace brelqadin
