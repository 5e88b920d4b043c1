#include "host/form_text.h"

#include <map>

#include "host/session.h"
#include "host/text.h"

namespace ovsetup::hostapp {
namespace {

using nlohmann::json;

std::string Str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long Num(const json& j, const char* key, long long otherwise = 0) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<long long>() : otherwise;
}

bool Flag(const json& j, const char* key, bool otherwise = false) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

std::string Quote(const std::string& text) { return "\"" + EscapeControls(text) + "\""; }

// The texts of a memo, one per line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(current);
      current.clear();
    } else {
      current += text[i];
    }
  }
  lines.push_back(current);
  return lines;
}

std::string Indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

std::vector<std::string> ControlLines(const json& c, int depth) {
  const std::string kind = Str(c, "kind");
  const std::string pad = Indent(depth);
  std::string line = pad + kind + " " + Str(c, "name");
  std::vector<std::string> more;
  const std::string text = Str(c, "text");
  std::vector<std::string> state;
  if (!Flag(c, "visible", true)) state.push_back("hidden");
  if (!Flag(c, "enabled", true)) state.push_back("disabled");
  if (kind == "memo") {
    for (const std::string& l : SplitLines(text)) more.push_back(pad + "  | " + EscapeControls(l));
  } else if (kind == "list view") {
    std::string columns;
    if (const auto it = c.find("columns"); it != c.end() && it->is_array()) {
      for (const json& col : *it) {
        columns += (columns.empty() ? "" : " | ") + EscapeControls(Str(col, "caption"));
      }
    }
    more.push_back(pad + "  columns: " + columns);
    std::size_t rows = 0;
    if (const auto it = c.find("rows"); it != c.end() && it->is_array()) {
      rows = it->size();
      for (const json& row : *it) {
        const json cells = row.value("cells", json::array());
        const std::string colour = cells.empty() ? "default" : Str(cells[0], "colour");
        std::string cells_text;
        for (std::size_t k = 0; k < cells.size(); ++k) {
          std::string cell = EscapeControls(Str(cells[k], "text"));
          if (Str(cells[k], "colour") != colour) cell += " (" + Str(cells[k], "colour") + ")";
          cells_text += (k == 0 ? "" : " | ") + cell;
        }
        more.push_back(pad + "  row " + std::to_string(Num(row, "index")) + " " + colour +
                       (Flag(row, "selected") ? " selected" : "") + ": " + cells_text);
      }
    }
    state.push_back(std::to_string(rows) + (rows == 1 ? " row" : " rows"));
    const long long selected = Num(c, "selected_row", -1);
    state.push_back(selected < 0 ? "none selected" : "row " + std::to_string(selected) + " selected");
  } else if (kind == "browser") {
    line += " at " + EscapeControls(Str(c, "location"));
    if (const auto p = c.find("page"); p != c.end() && p->is_object()) {
      std::string head = pad + "  page " + Quote(Str(*p, "title"));
      if (Num(*p, "status") != 0) head += " status " + std::to_string(Num(*p, "status"));
      if (Flag(*p, "cut")) head += " (cut)";
      more.push_back(head);
      for (const std::string& l : SplitLines(Str(*p, "text"))) {
        if (!l.empty()) more.push_back(pad + "  | " + EscapeControls(l));
      }
      if (const auto links = p->find("links"); links != p->end() && links->is_array()) {
        for (const json& link : *links) {
          more.push_back(pad + "  link " + std::to_string(Num(link, "index")) + " " +
                         Quote(Str(link, "text")) + " -> " + EscapeControls(Str(link, "url")));
        }
      }
      if (!Str(*p, "stopped").empty()) {
        more.push_back(pad + "  stopped going to " + EscapeControls(Str(*p, "stopped")));
      }
    }
  } else if (kind != "panel") {
    line += " " + Quote(text);
  }
  if (kind == "button") {
    if (Flag(c, "default")) state.push_back("default");
    if (Flag(c, "cancel")) state.push_back("cancel");
    if (Num(c, "modal_result") != 0) {
      state.push_back("result " + ModalResultName(static_cast<int>(Num(c, "modal_result"))));
    }
  } else if (kind == "edit") {
    if (Flag(c, "masked")) state.push_back("masked");
  } else if (kind == "check box") {
    state.push_back(Flag(c, "checked") ? "ticked" : "not ticked");
  } else if (kind == "combo box") {
    std::string entries;
    if (const auto it = c.find("items"); it != c.end() && it->is_array()) {
      for (const json& item : *it) {
        entries += (entries.empty() ? "" : ", ") + std::string("[") +
                   std::to_string(Num(item, "index")) + "] " + EscapeControls(Str(item, "text"));
        if (Num(item, "tag") != 0) entries += " (tag " + std::to_string(Num(item, "tag")) + ")";
      }
    }
    state.push_back("entries: " + (entries.empty() ? std::string("none") : entries));
    const long long chosen = Num(c, "item_index", -1);
    state.push_back(chosen < 0 ? "none chosen" : "entry " + std::to_string(chosen) + " chosen");
    if (Flag(c, "list_opened")) state.push_back("list opened");
  }
  if (Flag(c, "bold")) state.push_back("bold");
  if (!state.empty()) {
    line += " [";
    for (std::size_t i = 0; i < state.size(); ++i) line += (i ? ", " : "") + state[i];
    line += "]";
  }
  std::vector<std::string> lines{line};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

}  // namespace

std::string ModalResultName(int result) {
  if (result == 0) return "none";
  return ButtonName(result);
}

FormLines RenderForm(const json& form) {
  FormLines out;
  std::string title = "form " + Str(form, "name") + " (" + Str(form, "class") + ") " +
                      Quote(Str(form, "caption")) + " " + std::to_string(Num(form, "width")) + "x" +
                      std::to_string(Num(form, "height"));
  if (Str(form, "state") == "maximised") title += " maximised";
  if (Flag(form, "busy")) title += " [busy]";
  out.push_back({"", {title}});
  const json controls = form.value("controls", json::array());
  // Depth by parent, for indenting; a parent named but missing counts as
  // none, and a loop stops at the number of controls.
  std::map<std::string, std::string> parent_of;
  for (const json& c : controls) parent_of[Str(c, "name")] = Str(c, "parent");
  for (const json& c : controls) {
    int depth = 1;
    std::string p = Str(c, "parent");
    while (!p.empty() && parent_of.count(p) && depth <= static_cast<int>(controls.size())) {
      ++depth;
      p = parent_of[p];
    }
    out.push_back({Str(c, "name"), ControlLines(c, depth)});
  }
  return out;
}

std::vector<std::string> FormPrinter::Lines(const json& state) {
  std::vector<std::string> lines;
  const std::string what = Str(state, "state");
  const json form = state.value("form", json::object());
  const FormLines now = RenderForm(form);
  const std::string action = Str(state, "action");
  if (what == "refused") {
    lines.push_back("refused " + EscapeControls(action.empty() ? "the action" : action) + ": " +
                    EscapeControls(Str(state, "message")));
  } else if (!action.empty()) {
    lines.push_back("action " + EscapeControls(action));
  }
  if (!shown_) {
    for (const auto& [key, group] : now) lines.insert(lines.end(), group.begin(), group.end());
    shown_ = true;
  } else if (what != "refused") {
    std::map<std::string, const std::vector<std::string>*> before;
    for (const auto& [key, group] : last_) before[key] = &group;
    for (const auto& [key, group] : now) {
      auto it = before.find(key);
      if (it == before.end() || *it->second != group) {
        lines.insert(lines.end(), group.begin(), group.end());
      }
    }
  }
  last_ = now;
  if (what == "closed") {
    std::string line = "form " + Str(form, "name") + " closed -> " +
                       ModalResultName(static_cast<int>(Num(state, "modal_result")));
    if (!Str(state, "message").empty()) line += " (" + EscapeControls(Str(state, "message")) + ")";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace ovsetup::hostapp
