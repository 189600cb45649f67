#!/usr/bin/python3
# read_cronjobs.py FILE...: loads each file with PyYAML (any number of documents) and prints a
# JSON list with the fields of each CronJob the tests look at, in order; a file that does not
# parse or a CronJob that lacks a field ends the program with an error.
import json
import sys

import yaml


def fields(job):
    pod = job["spec"]["jobTemplate"]["spec"]["template"]["spec"]
    (container,) = pod["containers"]
    return {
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
    }


jobs = []
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        jobs += [fields(job) for job in yaml.safe_load_all(f) if job is not None]
json.dump(jobs, sys.stdout)
