// Image sequences written through the image write queue and read back with
// the image libraries.
#include "Content/Material.h"
#include "MovieRenderPipeline/ImageWriteQueue.h"
#include "PipelineFixture.h"
#include "TestProject.h"

#include <ImfArray.h>
#include <ImfRgbaFile.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {
// This converts a linear value to sRGB: linear below 0.0031308, a 1/2.4 power above it; for
// example, 0.5 becomes 1.055 × 0.749 − 0.055 ≈ 0.735.
float Srgb(float Linear)
{
    return Linear <= 0.0031308f ? Linear * 12.92f : 1.055f * std::pow(Linear, 1.f / 2.4f) - 0.055f;
}

TEST_F(FPipelineTest, PngAndExrSequencesHoldOneFilePerPassAndFrame)
{
    // The queue has the logging pass in float RGBA with one extra post-process material, plus both
    // PNG and EXR outputs, so each frame yields two passes in two formats.
    UMoviePipelineQueue* Queue = MakeQueue();
    auto* Pass = Setting<UTestLoggingPass>(Queue);
    Pass->Format = PF_FloatRGBA;
    auto* Velocity = LoadObject<UMaterialInterface>(
        "/MovieRenderPipeline/Materials/MovieRenderQueue_MotionVectors.MovieRenderQueue_MotionVectors");
    ASSERT_NE(Velocity, nullptr);
    Pass->AdditionalPostProcessMaterials.push_back({true, Velocity});
    Setting<UMoviePipelineImageSequenceOutput_PNG>(Queue);
    Setting<UMoviePipelineImageSequenceOutput_EXR>(Queue);
    const std::string Directory = Project.Dir() + "/Saved/Renders/";
    ASSERT_TRUE(Run(Queue).bSuccess);

    // The blue level expected in the motion-vector pass is derived from EMaterialOutput::Velocity
    // as (value + 1) / 100.
    const float Blue = (static_cast<float>(EMaterialOutput::Velocity) + 1) / 100;
    for (int Frame : {10, 11})
    {
        for (const std::string Pass : {"FinalImage", "MovieRenderQueue_MotionVectors"})
        {
            // Adding 10000 and dropping the first digit zero-pads the frame to four digits: 10
            // becomes "10010", then "0010".
            const std::string Base = Directory + "Shot_0010." + std::to_string(Frame + 10000).substr(1) + "." + Pass;
            SCOPED_TRACE(Base);
            int Width = 0, Height = 0, Channels = 0;
            stbi_uc* Png = stbi_load((Base + ".png").c_str(), &Width, &Height, &Channels, 4);
            ASSERT_NE(Png, nullptr);
            EXPECT_EQ(Width, 8);
            EXPECT_EQ(Height, 4);
            for (int X = 0; X < 8; ++X)
            {
                // Row 2 of the 8×4 PNG, with 4 bytes per pixel because stbi_load is asked for 4
                // channels; red ramps with X at pixel centres, (X + 0.5) / 8, and green is row 2's
                // centre, 2.5 / 4, both sRGB-encoded before scaling to 255.
                EXPECT_NEAR(Png[(2 * 8 + X) * 4 + 0], 255 * Srgb((X + 0.5f) / 8), 1.0) << X;
                EXPECT_NEAR(Png[(2 * 8 + X) * 4 + 1], 255 * Srgb(2.5f / 4), 1.0);
                EXPECT_EQ(Png[(2 * 8 + X) * 4 + 3], 255);
            }
            if (Pass != "FinalImage")
            {
                // Png[2] is the blue byte of pixel (0, 0).
                EXPECT_NEAR(Png[2], 255 * Srgb(Blue), 1.0);
            }
            stbi_image_free(Png);

            Imf::RgbaInputFile Exr((Base + ".exr").c_str());
            const Imath::Box2i Window = Exr.dataWindow();
            ASSERT_EQ(Window.max.x - Window.min.x + 1, 8);
            ASSERT_EQ(Window.max.y - Window.min.y + 1, 4);
            Imf::Array2D<Imf::Rgba> Pixels(4, 8);
            // The strides are counted in pixels, so a row of 8 Rgba values maps onto one row of
            // Pixels.
            Exr.setFrameBuffer(&Pixels[0][0], 1, 8);
            Exr.readPixels(Window.min.y, Window.max.y);
            for (int Y = 0; Y < 4; ++Y)
            {
                for (int X = 0; X < 8; ++X)
                {
                    // The EXR holds linear values, so the same ramps are compared without sRGB
                    // encoding.
                    EXPECT_NEAR(float(Pixels[Y][X].r), (X + 0.5f) / 8, 1e-3);
                    EXPECT_NEAR(float(Pixels[Y][X].g), (Y + 0.5f) / 4, 1e-3);
                }
            }
            if (Pass != "FinalImage")
            {
                EXPECT_NEAR(float(Pixels[0][0].b), Blue, 1e-3);
            }
        }
    }
    size_t Files = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Directory)) ++Files;
    // Two frames × two passes × two formats give 8 files.
    EXPECT_EQ(Files, 8u); // nothing else, no temporary files left
}

TEST(ImageWriteQueueTest, FencesWaitForEarlierTasksAndFailuresAreReported)
{
    FTempDir Temp;
    std::vector<std::shared_future<bool>> Results;
    for (int I = 0; I < 5; ++I)
    {
        auto Task = std::make_unique<FImageWriteTask>();
        // The nested folders do not exist yet, so the write itself must create them.
        Task->Filename = Temp.Path() + "/deep/er/image" + std::to_string(I) + ".png";
        Task->Format = EImageFormat::PNG;
        Task->PixelData = std::make_unique<TImagePixelData<FColor>>(FIntPoint(3, 2));
        Results.push_back(IImageWriteQueue::Get().Enqueue(std::move(Task)));
    }
    auto Bad = std::make_unique<FImageWriteTask>();
    // A regular file named a-file cannot serve as a folder, so the sixth task is expected to fail.
    std::ofstream(Temp.Path() + "/a-file") << "x";
    Bad->Filename = Temp.Path() + "/a-file/below-a-file.png";
    Bad->PixelData = std::make_unique<TImagePixelData<FColor>>(FIntPoint(3, 2));
    Results.push_back(IImageWriteQueue::Get().Enqueue(std::move(Bad)));
    // Once the fence is done, every earlier task must be finished, which wait_for(0) checks per
    // result.
    IImageWriteQueue::Get().CreateFence().wait();
    for (size_t I = 0; I < Results.size(); ++I)
    {
        ASSERT_EQ(Results[I].wait_for(std::chrono::seconds(0)), std::future_status::ready) << I;
        // The five PNGs succeed, and the task below a file reports false.
        EXPECT_EQ(Results[I].get(), I < 5) << I;
    }
    EXPECT_TRUE(std::filesystem::exists(Temp.Path() + "/deep/er/image4.png"));
    EXPECT_EQ(IImageWriteQueue::Get().GetNumPendingTasks(), 0);
}
}

namespace {
// Reads the file as binary; a missing file gives an empty string.
std::string ReadWhole(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

std::vector<std::string> FolderEntries(const std::string& Folder)
{
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    {
        Names.push_back(Entry.path().filename().string());
    }
    // The names are sorted so comparisons do not depend on directory order.
    std::sort(Names.begin(), Names.end());
    return Names;
}
} // namespace

// A file lands whole at its path or not at all: a link planted under the
// name a writer might use cannot redirect the bytes, two writers of one path
// leave one of their files whole, and a failure leaves nothing behind.
TEST(ImageWriters, SaveBytesWritesOnlyItsOwnFile)
{
    FTempDir Folder;
    const std::string Victim = Folder.Path() + "/victim.txt";
    std::ofstream(Victim) << "untouched";
    const std::string Path = Folder.Path() + "/v.0000.exr";
    // Links to the victim are planted under the names with a .part suffix and a dot prefix;
    // writing the new file must not follow them.
    std::filesystem::create_symlink(Victim, Path + ".part");
    std::filesystem::create_symlink(Victim, Folder.Path() + "/.v.0000.exr.part");
    std::string Error;
    const std::vector<uint8> First(1000, 1);
    ASSERT_TRUE(ImageWriters::SaveBytes(Path, First, Error)) << Error;
    EXPECT_EQ(ReadWhole(Victim), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(Path));
    EXPECT_EQ(ReadWhole(Path), std::string(First.begin(), First.end()));
    // The planted links remain as they were, and the new file sits beside them as a regular file.
    EXPECT_EQ(FolderEntries(Folder.Path()),
        (std::vector<std::string>{".v.0000.exr.part", "v.0000.exr", "v.0000.exr.part", "victim.txt"}));

    // A path that is a link to another file is replaced by the new file.
    const std::string Linked = Folder.Path() + "/linked.exr";
    std::filesystem::create_symlink(Victim, Linked);
    ASSERT_TRUE(ImageWriters::SaveBytes(Linked, First, Error)) << Error;
    EXPECT_EQ(ReadWhole(Victim), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(Linked));

    const std::string Shared = Folder.Path() + "/shared.exr";
    const std::vector<uint8> A(300000, 'a');
    const std::vector<uint8> B(200000, 'b');
    std::atomic<int> Failures{0};
    // Two threads write different sizes to the same path 20 times each; the file that remains must
    // be wholly one writer's bytes.
    auto Writer = [&](const std::vector<uint8>& Bytes) {
        std::string ThreadError;
        for (int Round = 0; Round < 20; ++Round)
        {
            Failures += ImageWriters::SaveBytes(Shared, Bytes, ThreadError) ? 0 : 1;
        }
    };
    std::thread One(Writer, std::cref(A));
    std::thread Two(Writer, std::cref(B));
    One.join();
    Two.join();
    EXPECT_EQ(Failures.load(), 0);
    const std::string Result = ReadWhole(Shared);
    EXPECT_TRUE(Result == std::string(A.begin(), A.end()) || Result == std::string(B.begin(), B.end()))
        << "a mix of two writers, " << Result.size() << " bytes";

    const size_t Before = FolderEntries(Folder.Path()).size();
    // A path under missing folders fails with an error mentioning "cannot be created" and adds no
    // entry to the folder.
    EXPECT_FALSE(ImageWriters::SaveBytes(Folder.Path() + "/no/such/folder/x.exr", First, Error));
    EXPECT_NE(Error.find("cannot be created"), std::string::npos) << Error;
    EXPECT_EQ(FolderEntries(Folder.Path()).size(), Before);
}
