// Registers the knowledge base commands: libraries, documents and the digest sync.
#include "commands/knowledge/knowledge.hpp"

namespace commands {

void register_knowledge_commands() {
  register_library_commands();
  register_knowledge_doc_commands();
  register_knowledge_sync_commands();
}

}  // namespace commands
