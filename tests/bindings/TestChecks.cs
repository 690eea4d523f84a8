// SPDX-License-Identifier: MIT
// What the C# declarations' test programs share: checks that count their
// failures, groups of checks of which an exception is one failure, and the
// exit code they add up to.
using System;

static class TestChecks
{
    static int failures;

    public static void Check(bool condition, string what)
    {
        if (condition) return;
        Console.WriteLine("FAILED: " + what);
        failures++;
    }

    // Runs each group of checks, and gives the program's exit code.
    public static int RunAll(params Action[] tests)
    {
        foreach (Action test in tests)
        {
            try
            {
                test();
            }
            catch (Exception error)
            {
                Check(false, $"{test.Method.Name}: {error}");
            }
        }
        if (failures > 0)
        {
            Console.WriteLine($"{failures} checks failed");
            return 1;
        }
        Console.WriteLine("all checks passed");
        return 0;
    }
}
