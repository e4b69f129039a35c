// Knowledge base: libraries, documents, text extraction and sync into an agent.
#include "commands/mod.hpp"

namespace commands {

void register_knowledge_commands() {}

}  // namespace commands
