#include "base/error.h"

namespace base {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), nullptr})) {}

Error Error::Wrap(std::string context, const Error& cause) {
  return Error(std::make_shared<const Node>(
      Node{std::move(context), std::make_shared<const Error>(cause)}));
}

std::string Error::Text() const {
  std::string out = node_->text;
  for (const Error* c = Cause(); c != nullptr; c = c->Cause()) {
    if (!out.empty() && !c->Own().empty()) out += ": ";
    out += c->Own();
  }
  return out;
}

bool Error::Is(const Error& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == sentinel.node_) return true;
  }
  return false;
}

}  // namespace base
