#!/usr/bin/python3
# read_cronjobs.py FILE...: loads each file with PyYAML (one document each) and prints a JSON
# list with the fields of the CronJob the tests look at; a file that does not parse or lacks a
# field ends the program with an error.
import json
import sys

import yaml

jobs = []
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        documents = list(yaml.safe_load_all(f))
    if len(documents) != 1:
        sys.exit(f"{path}: {len(documents)} documents")
    job = documents[0]
    pod = job["spec"]["jobTemplate"]["spec"]["template"]["spec"]
    (container,) = pod["containers"]
    jobs.append({
        "apiVersion": job["apiVersion"],
        "kind": job["kind"],
        "name": job["metadata"]["name"],
        "taskName": job["metadata"]["annotations"]["chengyu-tasks/task-name"],
        "schedule": job["spec"]["schedule"],
        "timeZone": job["spec"]["timeZone"],
        "concurrencyPolicy": job["spec"]["concurrencyPolicy"],
        "startingDeadlineSeconds": job["spec"]["startingDeadlineSeconds"],
        "restartPolicy": pod["restartPolicy"],
        "image": container["image"],
        "env": {e["name"]: e["value"] for e in container.get("env", [])},
        "command": container["command"],
    })
json.dump(jobs, sys.stdout)
