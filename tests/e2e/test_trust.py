"""The trusted roots: whatever the CA bundle and the hashed directory hold, issue-report trusts what curl trusts.

Each scenario runs both on the same roots and the same certificate, and checks both against the outcome
expected: what OpenSSL makes of a bundle is the answer, and curl is the plainest way to ask it. Scenarios with the
roots given by SSL_CERT_FILE and SSL_CERT_DIR, and with the built-in defaults, which a private mount namespace
fills with the scenario's roots.
"""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import CERTIFICATES, ENDPOINT, ISSUE_REPORT, FakeServiceTest, fake_github

SYSTEM_CERTS = "/etc/ssl/certs"
BUNDLE = "ca-certificates.crt"
TRUST_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")


def pem(name):
    with open(CERTIFICATES[name]) as f:
        return f.read()


def broken(name):
    """The certificate with a byte in its base64 that is no base64."""
    lines = pem(name).splitlines(keepends=True)
    lines[2] = lines[2][:10] + "*" + lines[2][11:]
    return "".join(lines)


def with_blank_line(name):
    """The certificate with a blank line among the base64 lines of its block."""
    lines = pem(name).splitlines(keepends=True)
    lines.insert(2, "\n")
    return "".join(lines)


def malformed(name):
    """A block of clean base64 whose bytes are the first half of the certificate: no certificate at all."""
    der = base64.b64decode("".join(pem(name).splitlines()[1:-1]))
    return "-----BEGIN CERTIFICATE-----\n" + base64.encodebytes(der[:len(der) // 2]).decode() + \
        "-----END CERTIFICATE-----\n"


class Roots(FakeServiceTest):
    def setUp(self):
        super().setUp()
        self.directory = tempfile.mkdtemp(prefix="issue-report-roots-")
        self.addCleanup(shutil.rmtree, self.directory)

    def serve(self, certificate="server", proxy_certificate=None):
        self.fake.close()
        self.fake = fake_github.FakeGitHub(CERTIFICATES, certificate=certificate, proxy_certificate=proxy_certificate)

    def store(self, name, bundle, directory, hash_links=True):
        """A bundle file of these PEM texts and a directory of these CAs, in a folder of their own."""
        folder = os.path.join(self.directory, name)
        os.makedirs(os.path.join(folder, "certs"))
        bundle_path = os.path.join(folder, "certs", BUNDLE)
        if bundle is not None:
            with open(bundle_path, "w") as f:
                f.write("".join(bundle))
        for ca in directory:
            shutil.copy(CERTIFICATES[ca], os.path.join(folder, "certs", ca))
        if hash_links:
            subprocess.run(["openssl", "rehash", os.path.join(folder, "certs")], check=True, capture_output=True)
        return bundle_path, os.path.join(folder, "certs")

    def outcomes(self, env, ours_env, curl_options, wrap=()):
        ours = self.run_binary([*wrap, ISSUE_REPORT, "x"], env={**env, **ours_env})
        curl = self.run_binary([*wrap, "curl", "-s", "-o", "/dev/null", "--proxy", self.fake.proxy_url,
                                *curl_options, f"{ENDPOINT}?q=x"], env=env)
        if ours.status != 0:
            self.assertTrue(ours.error().startswith(f'Get "{ENDPOINT}?q=x": '), ours.stderr)
        return ["trusted" if run.status == 0 else "refused" for run in (ours, curl)]

    def base_environment(self):
        env = self.environment()
        for variable in TRUST_VARIABLES:
            env.pop(variable, None)
        return env

    def check_given(self, what, bundle, directory, expected, hash_links=True, bundle_path=None):
        """The roots given by SSL_CERT_FILE and SSL_CERT_DIR, and to curl by --cacert and --capath."""
        path, folder = self.store(what, bundle, directory, hash_links)
        path = bundle_path or path
        outcomes = self.outcomes(self.base_environment(), {"SSL_CERT_FILE": path, "SSL_CERT_DIR": folder},
                                 ["--cacert", path, "--capath", folder, "--proxy-cacert", path, "--proxy-capath", folder])
        self.assertEqual(outcomes, [expected, expected], f"{what}: issue-report, then curl")


class GivenRoots(Roots):
    def test_where_the_root_is(self):
        cases = [
            ("only in the bundle", [pem("ca.pem")], [], "trusted"),
            ("only in the directory", [pem("other-ca.pem")], ["ca.pem"], "trusted"),
            ("in both", [pem("ca.pem")], ["ca.pem"], "trusted"),
            ("among other roots", [pem("other-ca.pem"), pem("proxy-ca.pem"), pem("ca.pem")], [], "trusted"),
            ("with text between the blocks", ["# roots\n", pem("other-ca.pem"), "\n# ours\n", pem("ca.pem")], [],
             "trusted"),
            ("nowhere", [pem("other-ca.pem")], ["proxy-ca.pem"], "refused"),
            ("nowhere, no roots at all", [""], [], "refused"),
        ]
        for what, bundle, directory, expected in cases:
            with self.subTest(what):
                self.check_given(what, bundle, directory, expected)

    def test_a_directory_without_hash_links_is_no_store(self):
        self.check_given("no hash links", [pem("other-ca.pem")], ["ca.pem"], "refused", hash_links=False)

    def test_a_bundle_that_cannot_be_used(self):
        cases = [
            ("a bundle that is missing", None, "refused"),
            ("a bundle that is no PEM", ["not a certificate at all\n"], "refused"),
            ("a bundle with broken base64", [pem("other-ca.pem"), broken("proxy-ca.pem")], "refused"),
        ]
        for what, bundle, expected in cases:
            with self.subTest(what):
                self.check_given(what, bundle, ["ca.pem"], expected)
        with self.subTest("a bundle that is a directory"):
            self.check_given("a directory", [pem("ca.pem")], ["ca.pem"], "refused", bundle_path=self.directory)

    def test_a_bundle_as_openssl_reads_it(self):
        # OpenSSL refuses a whole bundle for one bad block, and stops reading at a NUL line without a word.
        cases = [
            ("a blank line inside the root's block", [pem("other-ca.pem"), with_blank_line("ca.pem")], "refused"),
            ("a blank line inside another root's block", [pem("ca.pem"), with_blank_line("other-ca.pem")],
             "refused"),
            ("the root after a NUL line", [pem("other-ca.pem"), "\0\n", pem("ca.pem")], "refused"),
            ("the root before a NUL line", [pem("ca.pem"), "\0\n", pem("other-ca.pem")], "trusted"),
            ("one malformed root among good ones", [pem("ca.pem"), malformed("proxy-ca.pem"), pem("other-ca.pem")],
             "refused"),
        ]
        for what, bundle, expected in cases:
            with self.subTest(what):
                self.check_given(what, bundle, [], expected)

    def test_a_renewed_root(self):
        # Two roots of one subject, the old key and a new one: each trusts the chains it signed, and only those.
        old, renewed = pem("ca.pem"), pem("ca-renewed.pem")
        cases = [
            ("from the old root, both in the bundle", "server", [old, renewed], [], "trusted"),
            ("from the renewed root, both in the bundle", "from-renewed-ca", [old, renewed], [], "trusted"),
            ("from the old root, the renewed one first", "server", [renewed, old], [], "trusted"),
            ("from the renewed root, both in the directory", "from-renewed-ca", [pem("other-ca.pem")],
             ["ca.pem", "ca-renewed.pem"], "trusted"),
            ("from the renewed root, only the old one trusted", "from-renewed-ca", [old], [], "refused"),
            ("from the old root, only the renewed one trusted", "server", [renewed], [], "refused"),
        ]
        for what, certificate, bundle, directory, expected in cases:
            with self.subTest(what):
                self.serve(certificate)
                self.check_given(what, bundle, directory, expected)

    def test_blocks_with_trust_settings(self):
        cases = [
            ("trusted for servers", [pem("other-ca.pem"), pem("ca-trusted.pem")], "trusted"),
            ("rejected for servers", [pem("other-ca.pem"), pem("ca-rejected.pem")], "refused"),
        ]
        for what, bundle, expected in cases:
            with self.subTest(what):
                self.check_given(what, bundle, [], expected)

    def test_the_server_certificate(self):
        for certificate in ("expired", "not-yet-valid", "wrong-host", "untrusted"):
            with self.subTest(certificate):
                self.serve(certificate)
                self.check_given(certificate, [pem("proxy-ca.pem"), pem("ca.pem")], ["ca.pem"], "refused")

    def test_an_https_proxy(self):
        self.serve(proxy_certificate="proxy")
        cases = [
            ("its root only in the bundle", [pem("ca.pem"), pem("proxy-ca.pem")], [], "trusted"),
            ("its root only in the directory", [pem("ca.pem")], ["proxy-ca.pem"], "trusted"),
            ("its root nowhere", [pem("ca.pem")], [], "refused"),
        ]
        for what, bundle, directory, expected in cases:
            with self.subTest(what):
                self.check_given(what, bundle, directory, expected)


@unittest.skipUnless(shutil.which("unshare"), "needs unshare, from util-linux")
class DefaultRoots(Roots):
    """No variable set: the built-in bundle and directory, in /etc/ssl/certs, which each scenario fills."""

    def setUp(self):
        super().setUp()
        self.isolated = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        if subprocess.run(self.isolated + ["true"], capture_output=True).returncode != 0:
            self.skipTest("cannot make a mount namespace here")

    def check_default(self, what, bundle, directory, expected):
        _, folder = self.store(what, bundle, directory)
        wrap = [*self.isolated, sys.executable, "private_mounts.py", f"{folder}:{SYSTEM_CERTS}", "--"]
        outcomes = self.outcomes(self.base_environment(), {}, [], wrap=wrap)
        self.assertEqual(outcomes, [expected, expected], f"{what}: issue-report, then curl")

    def test_where_the_root_is(self):
        cases = [
            ("only in the bundle", [pem("other-ca.pem"), pem("ca.pem")], ["other-ca.pem"], "trusted"),
            ("only in the directory", [pem("other-ca.pem")], ["ca.pem"], "trusted"),
            ("nowhere", [pem("other-ca.pem")], ["other-ca.pem"], "refused"),
        ]
        for what, bundle, directory, expected in cases:
            with self.subTest(what):
                self.check_default(what, bundle, directory, expected)

    def test_one_variable_replaces_its_own_default_alone(self):
        # SSL_CERT_FILE replaces the bundle and the built-in directory still counts; SSL_CERT_DIR replaces the
        # directory and the built-in bundle still counts. curl's --cacert and --capath do the same. (A bundle of
        # one root would count as a root of the directory it is in, once hashed: the built-in ones hold two.)
        other, ours = pem("other-ca.pem"), pem("ca.pem")
        cases = [
            # what, the variable, the store it names (bundle, directory), the built-in one, the outcome
            ("SSL_CERT_FILE without the root, the built-in directory with it", "SSL_CERT_FILE", ([other], []),
             ([other], ["ca.pem"]), "trusted"),
            ("SSL_CERT_FILE without the root, nor the built-in directory", "SSL_CERT_FILE", ([other], []),
             ([other, ours], ["other-ca.pem"]), "refused"),
            ("SSL_CERT_DIR without the root, the built-in bundle with it", "SSL_CERT_DIR", ([], ["other-ca.pem"]),
             ([other, ours], ["other-ca.pem"]), "trusted"),
            ("SSL_CERT_DIR without the root, nor the built-in bundle", "SSL_CERT_DIR", ([], ["other-ca.pem"]),
             ([other], ["ca.pem"]), "refused"),
        ]
        for number, (what, variable, given, built_in, expected) in enumerate(cases):
            with self.subTest(what):
                path, folder = self.store(f"given-{number}", *given)
                _, defaults = self.store(f"built-in-{number}", *built_in)
                named = path if variable == "SSL_CERT_FILE" else folder
                option = "--cacert" if variable == "SSL_CERT_FILE" else "--capath"
                wrap = [*self.isolated, sys.executable, "private_mounts.py", f"{defaults}:{SYSTEM_CERTS}", "--"]
                outcomes = self.outcomes(self.base_environment(), {variable: named}, [option, named], wrap=wrap)
                self.assertEqual(outcomes, [expected, expected], f"{what}: issue-report, then curl")


if __name__ == "__main__":
    unittest.main()
