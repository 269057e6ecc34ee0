#include "text/kvTextVectorizer.h"

TRef<TVectorizer> NilVectorizerFactory() { return nullptr; }

TVectorizerFactory VectorizerFactory = &NilVectorizerFactory;
