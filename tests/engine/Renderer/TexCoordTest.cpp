// A glTF texture reads the set of texture coordinates its material names:
// imported from the file and sampled by the renderer.
#include "../Content/ContentFixture.h"

#include "Content/GltfImport.h"
#include "Engine/EngineContent.h"
#include "Renderer/GBuffer.h"
#include "Renderer/RenderScene.h"

#include <gtest/gtest.h>

namespace {

// Adds nothing of its own: it only joins FContentTestBase to testing::Test so that TEST_F can use
// it as a fixture.
class TexCoordTest : public FContentTestBase, public testing::Test
{};

// A 2x2 PNG: red, green / blue, white.
const char Checker[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
                       "\x02\x08\x02\x00\x00\x00\xfd\xd4"
                       "\x9a\x73\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xc0\x00\xc2\x0c\xff\x81\x00"
                       "\x00\x1f\xee\x05\xfb\x0b\xd9\x68"
                       "\x8b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// A quad 20 m wide, 5 m in front of a camera at the origin looking down the
// engine's +X, with a checker texture read through texture coordinates
// TexCoord. Set 0 puts every vertex on the red texel; set 1 (written with
// SecondSetCount entries, 0 for none) on the blue one.
std::string QuadMap(int TexCoord, size_t SecondSetCount)
{
    FGltfWriter W;
    // Leaves out the NUL that every string literal ends with, which is not part of the PNG.
    const int Image = W.AddView(Checker, sizeof(Checker) - 1);
    W.Doc["images"] = {{{"bufferView", Image}, {"mimeType", "image/png"}}};
    W.Doc["textures"] = {{{"source", 0}}};
    // texCoord is the field under test: it picks which TEXCOORD_n attribute the base colour
    // texture reads.
    const int Material = W.AddMaterial(
        {{"name", "Checker"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}, {"texCoord", TexCoord}}},
                                                           {"metallicFactor", 0.0}}}});
    // Four corners, each at 5 on the third axis and spanning -10 to 10 on the other two, drawn as
    // the two triangles 0-2-1 and 0-3-2.
    const int Mesh = W.AddMesh({-10, -10, 5, 10, -10, 5, 10, 10, 5, -10, 10, 5}, {0, 2, 1, 0, 3, 2}, Material);
    // Adds a FLOAT (componentType 5126) VEC2 accessor with one element per pair of floats, and
    // returns its index, which is the last in the array.
    const auto AddUVs = [&W](const std::vector<float>& UVs) {
        const int View = W.AddView(UVs.data(), UVs.size() * sizeof(float));
        W.Doc["accessors"].push_back(
            {{"bufferView", View}, {"componentType", 5126}, {"count", UVs.size() / 2}, {"type", "VEC2"}});
        return static_cast<int>(W.Doc["accessors"].size()) - 1;
    };
    nlohmann::json& Attributes = W.Doc["meshes"][Mesh]["primitives"][0]["attributes"];
    // Eight floats are four (0.25, 0.25) pairs, one per position.
    Attributes["TEXCOORD_0"] = AddUVs(std::vector<float>(8, 0.25f));
    if (SecondSetCount > 0)
    {
        std::vector<float> Second;
        // Each entry is (0.25, 0.75); a count of 3 leaves the set one short of the four positions,
        // which the refusal test relies on.
        for (size_t V = 0; V < SecondSetCount; ++V) Second.insert(Second.end(), {0.25f, 0.75f});
        Attributes["TEXCOORD_1"] = AddUVs(Second);
    }
    W.AddNode({{"name", "Quad"}, {"mesh", Mesh}});
    return W.ToString();
}

TEST_F(TexCoordTest, TexturesSampleTheSetTheirMaterialNames)
{
    struct FCase
    {
        const char* Name;
        int TexCoord;
        size_t SecondSetCount;
        FLinearColor Expected;
    };
    const FCase Cases[] = {
        {"set 0 of two", 0, 4, {1, 0, 0, 1}},
        {"set 1 of two", 1, 4, {0, 0, 1, 1}},
        // A texture naming a set the mesh lacks reads set 0 rather than
        // nothing.
        {"set 1 of one", 1, 0, {1, 0, 0, 1}},
    };
    Mount();
    FGameThread::Get().BindToCurrentThread();
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // &Case - Cases is the case's index, so each case writes its own file, e.g.
        // Maps/Quad1.gltf for the second.
        const std::string File = Game(std::string("Maps/Quad") + std::to_string(&Case - Cases) + ".gltf");
        WriteTextFile(File, QuadMap(Case.TexCoord, Case.SecondSetCount));
        FGltfScene Scene;
        std::string Reason;
        ASSERT_TRUE(ImportGltfFile(File, Scene, Reason)) << Reason;
        ASSERT_EQ(Scene.Materials.size(), 1u);
        // The importer keeps texCoord as written even when set 1 is missing; the third case's
        // fallback to set 0 shows only in the rendered colour.
        EXPECT_EQ(Scene.Materials[0].Data.BaseColorTexture.TexCoord, Case.TexCoord);
        ASSERT_EQ(Scene.Actors.size(), 1u);
        ASSERT_EQ(Scene.Actors[0].Components.size(), 1u);
        const FStaticMeshSection& Section = Scene.Actors[0].Components[0].Mesh->Sections.at(0);
        const std::vector<float> ExpectedSecond =
            Case.SecondSetCount ? std::vector<float>{0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f}
                                : std::vector<float>{};
        EXPECT_EQ(Section.SecondUVs, ExpectedSecond);

        UWorld* World = FEngineContent::CreateWorld(Scene, nullptr, "TexCoordWorld");
        ASSERT_NE(World, nullptr);
        FRenderScene& RenderScene = FRenderScene::Get(World);
        RenderScene.Update();
        FGBufferRequest Request;
        // At 5 m a 60 degree horizontal field of view spans about 2 * 5 * tan 30 = 5.8 m, well
        // inside the 20 m quad, so every pixel sees it.
        Request.View.Width = 8;
        Request.View.Height = 8;
        Request.View.HorizontalFieldOfView = 60;
        Request.PreviousView = Request.View;
        Request.Channels = EGBufferChannel::BaseColor;
        FGBuffer G;
        ASSERT_TRUE(RenderGBuffer(RenderScene, Request, G, Reason)) << Reason;
        // Row 4, column 4 of the 8 x 8 image is pixel 36; with three floats per pixel its colour
        // sits at 108, 109 and 110.
        const size_t Centre = 4 * 8 + 4;
        EXPECT_LT(G.Depth[Centre], BackgroundDepth);
        EXPECT_NEAR(G.BaseColor[Centre * 3], Case.Expected.R, 1e-3);
        EXPECT_NEAR(G.BaseColor[Centre * 3 + 1], Case.Expected.G, 1e-3);
        EXPECT_NEAR(G.BaseColor[Centre * 3 + 2], Case.Expected.B, 1e-3);
        // Render scenes are released before the world they came from is destroyed, so each case
        // starts with none.
        FRenderScene::ReleaseAll();
        DestroyObject(World);
    }
}

TEST_F(TexCoordTest, ASecondSetOfTheWrongLengthIsRefused)
{
    const std::string File = Game("Maps/Short.gltf");
    WriteTextFile(File, QuadMap(1, 3));
    Mount();
    FGltfScene Scene;
    std::string Reason;
    EXPECT_FALSE(ImportGltfFile(File, Scene, Reason));
    EXPECT_NE(Reason.find("3 TEXCOORD_1 texture coordinates for 4 positions"), std::string::npos) << Reason;
}

}
