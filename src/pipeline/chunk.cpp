// A chunk's storage, made once per pipeline slot and reused for every chunk it holds.
#include "pipeline/chunk.h"

#include "text/token_grammar.h"

namespace relabel {

Chunk::Chunk(size_t text_capacity)
    : text(text_capacity),
      id_storage(std::make_unique_for_overwrite<unsigned char[]>(token_grammar::most_tokens(text_capacity) *
                                                                  sizeof(int64_t))),
      dense(std::make_unique_for_overwrite<int32_t[]>(token_grammar::most_tokens(text_capacity))) {}

}  // namespace relabel
