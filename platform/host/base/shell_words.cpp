/*
 * Splits and expands typed text with wordexp, and turns its failure codes into a reason to show
 * the user.
 */
#include "platform/host/base/shell_words.h"

#include <wordexp.h>

namespace host {

bool shell_words(const std::string& typed, std::vector<std::string>& words, std::string& why) {
  wordexp_t expanded;
  // WRDE_NOCMD makes a command substitution fail instead of running it.
  int result = wordexp(typed.c_str(), &expanded, WRDE_NOCMD);
  switch (result) {
    case 0:
      break;
    case WRDE_CMDSUB:
      why = "no $(...) or `...` here (sh -c '...' runs a shell)";
      return false;
    case WRDE_BADCHAR:
      why = "no | & ; < > ( ) { } or line end here (sh -c '...' runs a shell)";
      return false;
    case WRDE_SYNTAX:
      why = "a quote is not closed";
      return false;
    default:
      if (result == WRDE_NOSPACE) wordfree(&expanded);  // it may hold part of the words
      why = "cannot be read";
      return false;
  }
  // Words are copied before wordfree releases them, and added after what the vector already holds.
  for (size_t i = 0; i < expanded.we_wordc; ++i) words.emplace_back(expanded.we_wordv[i]);
  wordfree(&expanded);
  return true;
}

}  // namespace host
