#pragma once

#include "engine/scene/Object.h"
#include "engine/ui/VisualElement.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine::ui {

// A UI document read from a UXML file: a template from which element trees are made.
//
//   <UXML>
//     <Template name="Row" src="Row.uxml"/>          other documents, by path relative to this one
//     <VisualElement name="panel" class="a b" display="none">
//       <Label name="status" text="Ready"/>
//       <Button name="update" text="Update" enabled="false"/>
//       <TextField name="host" value="example.org"/>
//       <Toggle name="auto" text="Automatic" value="true"/>
//       <ProgressBar name="progress" value="0" title="Download"/>
//       <ScrollView name="list"><Instance template="Row"/></ScrollView>
//     </VisualElement>
//   </UXML>
//
// Tags may carry a namespace prefix (ui:Button). Of `style`, only `display` is read.
class VisualTreeAsset : public Object {
public:
    // Element trees nested deeper than this, the elements of the templates a document uses
    // counted in, are refused when the document is read: no screen needs them, and every walk of
    // a tree goes down it recursively.
    static constexpr int MaxDepth = 100;

    // Reads the document and every template it uses. Throws UiDocumentException naming the file
    // and line of the first fault.
    static std::shared_ptr<VisualTreeAsset> Load(const std::filesystem::path& file);

    // A document by its path under the assets folder, read once and kept while its file is
    // unchanged. Null when it cannot be read; the error, with file and line, goes to the log.
    static std::shared_ptr<VisualTreeAsset> LoadAsset(const std::string& relativePath);

    // A new element tree on every call: an unnamed container holding the document's elements.
    std::shared_ptr<VisualElement> Instantiate() const;

    const std::filesystem::path& Path() const { return m_path; }

private:
    struct Node {
        std::string kind;
        int line = 0;
        std::vector<std::pair<std::string, std::string>> attributes;
        std::shared_ptr<const VisualTreeAsset> instanceOf; // set for <Instance>
        std::vector<Node> children;
    };

    static std::shared_ptr<VisualTreeAsset> Read(const std::filesystem::path& file,
                                                 std::vector<std::filesystem::path>& loading);
    std::shared_ptr<VisualElement> Build(const Node& node, bool checking) const;

    std::filesystem::path m_path;
    std::vector<Node> m_nodes;
    // How deep the element trees that Instantiate makes are below their container.
    int m_depth = 0;
};

} // namespace engine::ui
