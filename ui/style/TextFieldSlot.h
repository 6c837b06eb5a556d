#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vesk::ui
{
/** A text field made only while its form is open. In this framework version a TextEditor
    registers a global mouse listener for as long as it exists, and while any is registered the
    framework asks the X server where the pointer is ten times a second and fakes a mouse move at
    50 Hz whenever the pointer moves anywhere: the hidden forms' fields kept every open window
    polling. Message thread only. */
class TextFieldSlot
{
public:
    /** setUp runs on each field made (colours, callbacks, text); owner lays it out. */
    TextFieldSlot (juce::Component& owner, std::function<void (juce::TextEditor&)> setUp)
        : owner (owner), setUp (std::move (setUp))
    {
    }

    TextFieldSlot (const TextFieldSlot&) = delete;
    TextFieldSlot& operator= (const TextFieldSlot&) = delete;

    /** The field, made, set up and laid out by its owner if it was not there. */
    juce::TextEditor& get()
    {
        state->releasing = false;
        if (state->field == nullptr)
        {
            state->field = std::make_unique<juce::TextEditor>();
            owner.addAndMakeVisible (*state->field);
            setUp (*state->field);
            owner.resized();
        }
        return *state->field;
    }

    /** The field if it is there. */
    juce::TextEditor* find() const noexcept { return state->field.get(); }

    /** Lets the field go on the message loop's next turn (this may run inside one of its own
        callbacks), unless it is asked for again before then. */
    void release()
    {
        if (state->field == nullptr || state->releasing)
            return;
        state->releasing = true;
        juce::MessageManager::callAsync ([weak = std::weak_ptr<State> (state)]
        {
            if (auto s = weak.lock(); s != nullptr && s->releasing)
            {
                s->releasing = false;
                s->field.reset();
            }
        });
    }

private:
    struct State
    {
        std::unique_ptr<juce::TextEditor> field;
        bool releasing = false;
    };

    juce::Component& owner;
    std::function<void (juce::TextEditor&)> setUp;
    std::shared_ptr<State> state = std::make_shared<State>();
};
} // namespace vesk::ui
