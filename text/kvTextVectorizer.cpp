/*
 * By default the factory hook yields no vectorizer, and no glyph has a colour picture.
 */
#include "text/kvTextVectorizer.h"

TRef<TVectorizer> NilVectorizerFactory() { return nullptr; }

TVectorizerFactory VectorizerFactory = &NilVectorizerFactory;

TRef<TColorGlyph> TVectorizer::GetColorGlyph(const TGlyphInfo&) { return nullptr; }
