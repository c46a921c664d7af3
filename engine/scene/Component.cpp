/*
 * Ties coroutines to their component's life: they start on it, and its destructor stops them.
 */
#include "engine/scene/Component.h"

#include "engine/scene/CoroutineRunner.h"

namespace engine {

Component::~Component() {
    CoroutineRunner::StopAll(*this);
}

void Component::StartCoroutine(Coroutine coroutine) {
    CoroutineRunner::Start(*this, std::move(coroutine));
}

} // namespace engine
