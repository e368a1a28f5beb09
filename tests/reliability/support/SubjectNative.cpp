// Natively the subject is the module-shaped test texture.
#include "support/Subject.h"
#include "support/TestTexture.h"

namespace reltest {

void PrepareSubject() { RegisterTestTexture(); }
Texmap* NewSubject() { return NewTestTexture(); }
bool IsSubject(Animatable* obj) { return dynamic_cast<TestTexture*>(obj) != nullptr; }
const MCHAR* SubjectInterfaceName() { return kTestInterfaceName; }

}  // namespace reltest
