// These tests interrupt an install partway and check that the next one finishes from what is
// already on disk. Each publishes a release, drives a launcher by calls and events, then compares
// the installed tree with the source. The requests the service recorded show how much was fetched
// again.
TEST_F(InstallThroughTheLauncher, ACancelledInstallResumesWhereItStopped) {
  put_file(sources / "v1/big.bin", noise(64 * 4096, 9));
  auto release = publish(sources / "v1", testkit::chunked(4096));
  const auto& file = release.manifest.files.at(0);
  // Indexes 0 to 39 are served freely, so the download gets well under way before it meets a held
  // chunk.
  for (std::size_t i = 40; i < file.chunks.size(); ++i) held.insert(content::chunk_path(file.chunks[i]));
  auto launcher = start();
  ASSERT_TRUE(launcher.call("refresh_library").ok);

  ASSERT_TRUE(launcher.call("install_title", {{"id", "t1"}}).ok);
  // Wait until the download reaches the held chunks, then cancel and let them go.
  for (;;) {
    auto asked = chunk_requests();
    if (std::any_of(asked.begin(), asked.end(), [&](const std::string& p) { return held.contains(p); }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Cancelling comes before the release; the other way round, the install could run to its end
  // first.
  ASSERT_TRUE(launcher.call("cancel_install", {{"id", "t1"}}).ok);
  hold->store(true);
  for (;;) {
    auto event = launcher.next_any_event();
    if (event["event"] == "library" && status_of(event["payload"], "t1") == "not_installed") break;
  }
  EXPECT_NE(launcher.out().find("install cancelled: "), std::string::npos) << launcher.out();
  // The journal is read before the second install can add to it.
  const auto journal = read_journal(games / "t1", file);
  EXPECT_GE(journal.size(), 32u);
  const auto first_run = chunk_requests();
  service.clear_requests();

  install(launcher);

  EXPECT_EQ(read_tree(games / "t1"), read_tree(sources / "v1"));
  for (const auto& path : chunk_requests()) {
    for (auto i : journal)
      EXPECT_NE(path, content::chunk_path(file.chunks.at(i))) << "chunk " << i << " again";
  }
  // With 32 chunks journalled out of 64, at most 32 requests may follow.
  EXPECT_LT(chunk_requests().size(), file.chunks.size() - journal.size() + 1);
  EXPECT_FALSE(first_run.empty());
}

TEST_F(InstallThroughTheLauncher, AKilledLauncherLosesNoByteAndRefetchesLittle) {
  for (std::uint32_t i = 0; i < 6; ++i)
    put_file(sources / "v1" / ("pak" + std::to_string(i)), noise(96 * 1024 + i, 20 + i));
  put_file(sources / "v1/docs/readme.txt", prose(64 * 1024, 30));
  auto release = publish(sources / "v1", testkit::chunked(8 * 1024));
  const auto distinct = release.chunk_paths().size();
  // Each chunk takes a moment, so that kills land in every phase of the install.
  slow = true;

  // The fixed seed repeats the same delays, 0 to 399 ms, on every run.
  std::mt19937 random(20261216);
  // Requests add up over all rounds, so 20 kills allow 20 * 22 = 440 beyond the distinct chunks.
  constexpr int kills = 20;
  for (int round = 0; round < kills; ++round) {
    auto launcher = start();
    ASSERT_TRUE(launcher.call("refresh_library").ok);
    ASSERT_TRUE(launcher.call("install_title", {{"id", "t1"}}).ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    launcher.kill();
  }
  auto launcher = start();
  ASSERT_TRUE(launcher.call("refresh_library").ok);
  auto library = launcher.call("snapshot");
  // A round may have finished before its kill, leaving nothing to install.
  if (status_of(library.value["titles"], "t1") != "ready") install(launcher);

  EXPECT_EQ(read_tree(games / "t1"), read_tree(sources / "v1"));
  // A killed run loses at most the chunks finished since its file's last journal write and those in
  // flight.
  EXPECT_LE(chunk_requests().size(), distinct + kills * (16 + 6));
}

