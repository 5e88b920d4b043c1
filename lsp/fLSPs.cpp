#include "lsp/fLSPs.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "installer/failure.h"

namespace ovsetup::lsp {

namespace {

using platform::Align;
using platform::Control;
using platform::ControlKind;

constexpr const char* kListName = "lvLSPs";
// Where the two texts of the colour rule sit in a row: the caption is 0.
constexpr std::size_t kTypeColumn = 1;
constexpr std::size_t kConflictsColumn = 3;

// The explanation above the list, line by line as the form has always shown it.
constexpr const char* kMemoLines[] = {
    "A Winsock Layered Service Provider (LSP) is a program that resides in the computers "
    "Winsock layer and is used for all network communications both internally and ",
    "externally on the Internet. An LSP program can intercept and modify all data that goes in "
    "and out of your computer's network.",
    "",
    "Some LSPs are perfectly valid and will cause no problems. Others, however are installed "
    "incorrectly or are spyware and may cause your system to become unstable.",
    "",
    "The following LSPs have been detected.",
    "",
    "Click on Continue to carry on or Cancel to abort the Installation.",
};

Control Panel(std::string name, std::string parent, Align align, platform::Bounds bounds,
              int border_width) {
  Control c;
  c.kind = ControlKind::kPanel;
  c.name = std::move(name);
  c.parent = std::move(parent);
  c.align = align;
  c.bounds = bounds;
  c.border_width = border_width;
  c.bevel = false;
  return c;
}

Control Button(std::string name, std::string caption, platform::Bounds bounds, int modal_result) {
  Control c;
  c.kind = ControlKind::kButton;
  c.name = std::move(name);
  c.parent = "pnlButtons";
  c.text = std::move(caption);
  c.bounds = bounds;
  c.modal_result = modal_result;
  return c;
}

std::string MemoText() {
  std::string text;
  for (std::size_t i = 0; i < std::size(kMemoLines); ++i) {
    if (i > 0) text += "\r\n";
    text += kMemoLines[i];
  }
  return text;
}

}  // namespace

TfrmLSPs::TfrmLSPs() {
  form_.name = "frmLSPs";
  form_.class_name = "TfrmLSPs";
  form_.width = 826;
  form_.height = 615;
  form_.position = platform::FormPosition::kScreenCenter;
  form_.colour = platform::kClBtnFace;
  form_.font_name = "MS Sans Serif";
  form_.font_height = 11;
  // The window shows no icon of its own: it belongs to the installer.
  form_.show_icon = false;

  // Bounds of aligned controls are what they get in the 818 by 588 client
  // area of the form's usual frame; the platform lays them out again.
  auto& cs = form_.controls;
  cs.push_back(Panel("pnlButtons", "", Align::kBottom, {0, 552, 818, 36}, 0));
  Control ok = Button("Button1", "Continue", {651, 6, 75, 25}, platform::kMrOk);
  ok.is_default = true;
  ok.anchors = platform::kAnchorRight | platform::kAnchorBottom;
  cs.push_back(std::move(ok));
  Control cancel = Button("Button2", "Cancel", {735, 6, 75, 25}, platform::kMrCancel);
  cancel.is_cancel = true;
  cs.push_back(std::move(cancel));

  cs.push_back(Panel("pnlTop", "", Align::kTop, {0, 0, 818, 171}, 10));
  cs.push_back(Panel("pnlHeading", "pnlTop", Align::kTop, {10, 10, 798, 39}, 0));
  Control heading;
  heading.kind = ControlKind::kLabel;
  heading.name = "Label1";
  heading.parent = "pnlHeading";
  heading.text = "Winsock Layered Service Providers";
  heading.bounds = {0, 12, 240, 16};
  heading.bold = true;
  heading.font_height = 13;
  cs.push_back(std::move(heading));
  Control memo;
  memo.kind = ControlKind::kMemo;
  memo.name = "Memo1";
  memo.parent = "pnlTop";
  memo.text = MemoText();
  memo.align = Align::kClient;
  memo.bounds = {10, 49, 798, 112};
  memo.border = false;
  memo.colour = platform::kClBtnFace;
  memo.word_wrap = true;
  cs.push_back(std::move(memo));

  cs.push_back(Panel("pnlClient", "", Align::kClient, {0, 171, 818, 381}, 10));
  Control list;
  list.kind = ControlKind::kListView;
  list.name = kListName;
  list.parent = "pnlClient";
  list.align = Align::kClient;
  list.bounds = {10, 10, 798, 361};
  list.read_only = true;
  for (const char* caption :
       {"LSP", "Last Known Status", "Description", "Conflicts", "Known Workaround"}) {
    list.columns.push_back(platform::ListColumn{caption, true, 0});
  }
  cs.push_back(std::move(list));
}

void TfrmLSPs::SetCaption(std::string_view caption) { form_.caption = std::string(caption); }

void TfrmLSPs::AddLSP(std::string_view name, std::string_view type, std::string_view description,
                      std::string_view conflict, std::string_view workaround) {
  form_.At(kListName).rows.push_back({std::string(name), std::string(type),
                                      std::string(description), std::string(conflict),
                                      std::string(workaround)});
}

void TfrmLSPs::ClearLSPs() {
  Control& list = form_.At(kListName);
  list.rows.clear();
  list.selected_row = -1;
}

int TfrmLSPs::ShowModal(platform::Platform& os) {
  int result = platform::kMrNone;
  const platform::WinError error = os.Dlg().ShowModal(form_, *this, &result);
  if (error != platform::kErrorSuccess) throw installer::OSFailure(error);
  return result;
}

namespace {

// Red for a provider the service says conflicts or is malware, else black.
// A row the list does not hold (or one too short to say) is black.
platform::Colour RowColour(const Control& list, int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= list.rows.size()) return platform::kClBlack;
  const std::vector<std::string>& cells = list.rows[static_cast<std::size_t>(row)];
  const bool conflicts = cells.size() > kConflictsColumn && cells[kConflictsColumn] == "Yes";
  const bool malware = cells.size() > kTypeColumn && cells[kTypeColumn] == "Malware";
  return conflicts || malware ? platform::kClRed : platform::kClBlack;
}

}  // namespace

platform::Colour TfrmLSPs::ItemTextColour(const platform::Form&, const platform::Control& list,
                                          int row, bool selected) {
  if (selected) return platform::kClHighlightText;
  return RowColour(list, row);
}

platform::Colour TfrmLSPs::SubItemTextColour(const platform::Form&, const platform::Control& list,
                                             int row, int) {
  return RowColour(list, row);
}

}  // namespace ovsetup::lsp
