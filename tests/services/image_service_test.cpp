// The image service: images as page resources, made from pixels, encoded bytes or files, read back, and
// released.

#include "fakes.h"
#include "shell/bridge/resources.h"

namespace weft {
namespace {

using testing::FakeCodec;
using testing::ServiceRunner;

class ImageServiceTest : public ::testing::Test {
protected:
    ImageServiceTest()
        : image(make_image_service(codec, resources)), resources_service(make_resources_service(resources)) {}

    testing::Outcome run(const std::string& command, std::string_view body) {
        return runner.run(*image, command, body);
    }

    FakeCodec codec;
    ResourceTable resources;
    std::unique_ptr<Service> image;
    std::unique_ptr<Service> resources_service;
    ServiceRunner runner;
};

TEST_F(ImageServiceTest, RgbaRoundTrips) {
    json::value rid = run("new", R"({"rgba":[1,2,3,4,5,6,7,8,9,10,11,12],"width":3,"height":1})").success();
    ASSERT_TRUE(rid.is_number()) << rid;
    std::string id = json::serialize(rid);
    EXPECT_EQ(run("size", R"({"rid":)" + id + "}").success(), json::parse(R"({"width":3,"height":1})"));
    EXPECT_EQ(run("rgba", R"({"rid":)" + id + "}").success(),
              json::parse(R"({"raw":[1,2,3,4,5,6,7,8,9,10,11,12]})"));
    // Owned by the requesting web view: another page does not see it.
    EXPECT_EQ(runner.start(*image, "size", json::parse(R"({"rid":)" + id + "}"), "other", "other")->failure(),
              "resource id " + id + " not found");
}

TEST_F(ImageServiceTest, MakingImagesChecksTheirData) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"rgba":[1,2,3],"width":1,"height":1})",
         "the image data holds 3 bytes; 1 x 1 RGBA pixels need 4"},
        {R"({"rgba":[],"width":0,"height":5})", "an image needs a width and a height of at least 1"},
        {R"({"rgba":[],"width":65536,"height":65536})", "the image is larger than 268435456 pixels"},
        {R"({"rgba":[1,2,3,256],"width":1,"height":1})",
         "invalid args `rgba` for command `new`: expected an array of byte values"},
        {R"({"rgba":"AQID","width":1,"height":1})",
         "invalid args `rgba` for command `new`: expected an array of byte values"},
        {R"({"rgba":[1,2,3,4],"width":-1,"height":1})",
         "invalid args `width` for command `new`: expected an unsigned 32-bit integer"},
        {R"({"rgba":[1,2,3,4],"width":1})", "command new missing required key height"},
    };
    for (const auto& [body, text] : cases) {
        EXPECT_EQ(run("new", body).failure(), text) << body;
    }
    EXPECT_EQ(runner.run_body(*image, "new", Body(std::string("\x01\x02", 2))).failure(),
              "command new expected a value for key rgba but the IPC call used a bytes payload");
    EXPECT_EQ(resources.size(), 0u);
}

TEST_F(ImageServiceTest, DecodesBytesAndFiles) {
    codec.files["/a.img"] = {'I', 'M', 'G', 1, 2, 1, 2, 3, 4, 5, 6, 7, 8};
    json::value from_path = run("from_path", R"({"path":"/a.img"})").success();
    ASSERT_TRUE(from_path.is_number()) << from_path;
    EXPECT_EQ(run("size", R"({"rid":)" + json::serialize(from_path) + "}").success(),
              json::parse(R"({"width":1,"height":2})"));
    json::value from_bytes = run("from_bytes", R"({"bytes":[73,77,71,1,1,9,8,7,6]})").success();
    ASSERT_TRUE(from_bytes.is_number()) << from_bytes;
    EXPECT_EQ(run("rgba", R"({"rid":)" + json::serialize(from_bytes) + "}").success(),
              json::parse(R"({"raw":[9,8,7,6]})"));

    EXPECT_EQ(run("from_path", R"({"path":"/missing"})").failure(), "no such file: /missing");
    EXPECT_EQ(run("from_bytes", R"({"bytes":[1,2,3]})").failure(), "not an image");
    EXPECT_EQ(run("from_bytes", R"({"bytes":{}})").failure(),
              "invalid args `bytes` for command `from_bytes`: expected an array of byte values");
}

TEST_F(ImageServiceTest, OtherResourcesAreNotImages) {
    struct Other final : Resource {};
    auto other = resources.add(ResourceOwner::webview("main"), std::make_shared<Other>());
    ASSERT_TRUE(other);
    EXPECT_EQ(run("size", R"({"rid":)" + std::to_string(*other) + "}").failure(),
              "resource id " + std::to_string(*other) + " is not an image");
}

TEST_F(ImageServiceTest, CloseAndExitReleaseImages) {
    // Many create/close cycles leave nothing behind: the table is empty and every image is gone.
    std::vector<std::weak_ptr<Resource>> made;
    for (int i = 0; i < 10000; ++i) {
        json::value rid = run("new", R"({"rgba":[1,2,3,4],"width":1,"height":1})").success();
        ASSERT_TRUE(rid.is_number()) << rid;
        auto id = static_cast<ResourceId>(rid.to_number<std::uint64_t>());
        made.push_back(resources.find(id, "main", "main"));
        ASSERT_EQ(
            runner.run(*resources_service, "close", R"({"rid":)" + json::serialize(rid) + "}").success(),
            nullptr);
    }
    EXPECT_EQ(resources.size(), 0u);
    EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](const auto& weak) { return weak.expired(); }));
    EXPECT_EQ(runner.run(*resources_service, "close", R"({"rid":1})").failure(), "resource id 1 not found");

    // What is still held at exit goes with the clean-up.
    std::vector<std::weak_ptr<Resource>> held;
    for (int i = 0; i < 3; ++i) {
        json::value rid = run("new", R"({"rgba":[1,2,3,4],"width":1,"height":1})").success();
        held.push_back(
            resources.find(static_cast<ResourceId>(rid.to_number<std::uint64_t>()), "main", "main"));
    }
    EXPECT_EQ(resources.size(), 3u);
    resources_service->cleanup();
    EXPECT_EQ(resources.size(), 0u);
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](const auto& weak) { return weak.expired(); }));
}

} // namespace
} // namespace weft
